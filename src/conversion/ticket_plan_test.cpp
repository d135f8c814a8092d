#include "conversion/ticket_plan.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/failure_of.hpp"
#include "support/test_site.hpp"

namespace veldrano {
namespace {

using testing::failure_of;

// What the plan says of one line: "A" for an area line, then "R<record>@<line>:<column>" for a
// rewrite, "-" for a search without a hit, "!" for one that fails; "D" when it is dropped.
std::string said(const LinePlan& line) {
  std::string text;
  if (line.area_line) {
    const AreaSearch& found = line.search;
    text += "A";
    if (found.past_table) {
      text += "!";
    } else if (found.record == 0) {
      text += "-";
    } else {
      text += "R" + std::to_string(int(found.record)) + "@" + std::to_string(int(found.line)) +
              ":" + std::to_string(int(found.column));
    }
  }
  return line.dropped ? text + "D" : text;
}

class TicketPlanTest : public ::testing::Test {
 protected:
  void load(const std::vector<std::pair<std::string, std::string>>& records) {
    for (const auto& [keyword, replacement] : records) {
      s_.LL += 1;
      s_.U.at(s_.LL, kTestSite) = keyword;
      s_.V.at(s_.LL, kTestSite) = replacement;
    }
  }
  void read(const std::string& name, const std::vector<std::string>& lines) {
    s_.X = name;
    s_.I = 0;
    for (const auto& line : lines) {
      s_.I += 1;
      s_.A.at(s_.I, kTestSite) = line;
    }
  }
  TicketPlan plan() { return plan_ticket(s_, rewrite_, statement_); }
  std::vector<std::string> said_of(const TicketPlan& plan) {
    std::vector<std::string> lines;
    for (const LinePlan& line : plan.lines) lines.push_back(said(line));
    return lines;
  }

  BreakCheck statement_{nullptr};
  RunState s_;
  AreaRewrite rewrite_;
};

TEST_F(TicketPlanTest, SaysWhatBecomesOfEachLineAndOfTheCopy) {
  struct Case {
    std::vector<std::string> lines;
    std::vector<std::string> said;
    bool put_back;
  };
  const std::vector<Case> cases = {
      {{"Created", "Area PC-DISTR", "x", "Release 2026", "File NODELIST.Z51"},
       {"", "AR1@5:6", "", "D", ""},
       false},
      {{"Created", "Area PC-DISTR", "x", "y", "Desc misc", "RELEASED", "releas"},
       {"", "A-", "", "", "", "D", ""},
       true},
      // The drop test comes after the rewrite; the put-back test looks at what line 2 reads then.
      {{"Area PC-DISTR", "x", "y", "z", "Desc RELEASE notes"}, {"AR2@5:6D", "", "", "", ""}, false},
      {{"x", "Area PC-DISTR", "y", "z", "     SAME"}, {"", "AR3@5:6", "", "", ""}, true},
      // Not area lines: compared exactly.
      {{"AREA PC-DISTR", "Area PC-DISTR ", "y", "z", "File NODELIST"}, {"", "", "", "", ""}, false},
      // A later search sees a line above it as already rewritten ("Area PC-NODELIST", column 9).
      {{"a", "b", "c", "d", "Area PC-DISTR", "Area PC-DISTR", "File NODELIST"},
       {"", "", "", "", "AR1@7:6", "AR1@5:9", ""},
       false},
      {{}, {}, false},
  };
  load({{"NODELIST", "Area PC-NODELIST"}, {"RELEASE", "RELEASE here"}, {"SAME", "Area PC-DISTR"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.lines));
    read("PSNODE01.TIC", c.lines);
    const TicketPlan planned = plan();
    EXPECT_EQ(said_of(planned), c.said);
    EXPECT_EQ(planned.put_back, c.put_back);
    EXPECT_EQ(planned.output, "PCNODE01.TIC");
  }
}

TEST_F(TicketPlanTest, PutsBackOnlyByTheTicketsOwnLineTwo) {
  read("PSA.TIC", {"x", "Area PC-DISTR"});
  EXPECT_TRUE(plan().put_back);
  // Entry 2 of the line table still holds the earlier ticket's line.
  read("PSB.TIC", {"Area PC-DISTR"});
  const TicketPlan planned = plan();
  EXPECT_FALSE(planned.put_back);
  EXPECT_EQ(planned.output, "PCPSB.TIC");
}

TEST_F(TicketPlanTest, EndsAtTheSearchThatRunsPastAnOverfullTable) {
  for (int record = 1; record <= 400; ++record) load({{"K" + std::to_string(record) + "X", "A"}});
  s_.U.at(7, kTestSite) = "DISTR";
  s_.LL = 401;  // as a load that failed at record 401 leaves it
  read("PSX.TIC", {"Area PC-DISTR", "x", "y", "z"});
  EXPECT_EQ(said_of(plan()), (std::vector<std::string>{"A-", "", "", ""}));

  // Line 5 holds record 7's keyword until it is rewritten itself; the third search then fails.
  read("PSX.TIC", {"Release", "Area PC-DISTR", "y", "z", "Area PC-DISTR", "Area PC-DISTR", "w"});
  EXPECT_EQ(said_of(plan()), (std::vector<std::string>{"D", "AR7@5:9", "", "", "AR7@5:9", "A!"}));
  EXPECT_TRUE(plan().fails());
  s_.K = 6;
  EXPECT_EQ(failure_of([&] { apply_search(s_, s_.K, plan().lines.back().search); }),
            err::kSubscriptOutOfRange);
  EXPECT_EQ(s_.UM, 401);
  EXPECT_EQ(s_.M, 5);
}

// M, UM and J outlive the ticket, so carrying out a search leaves them exactly as the run
// always has: M where the search ended, UM and J those of the last hit.
TEST_F(TicketPlanTest, CarryingOutASearchSetsTheCountersAndTheLine) {
  load({{"FOO", "Area PC-FOO"}});
  read("PSX.TIC", {"Area PC-DISTR", "x", "y", "z", "ab   cd FOO"});
  AreaSearch found = plan().lines[0].search;
  apply_search(s_, 1, found);
  EXPECT_EQ(s_.A.at(1, kTestSite), "Area PC-FOO");
  EXPECT_EQ(std::vector<Counter>({s_.M, s_.UM, s_.J}), std::vector<Counter>({5, 1, 9}));

  struct Miss {
    std::vector<std::string> lines;
    Counter M;
  };
  for (const Miss& miss :
       {Miss{{"Area PC-DISTR", "x", "y", "z", "w", "v"}, 7}, Miss{{"Area PC-DISTR", "x"}, 5}}) {
    read("PSX.TIC", miss.lines);
    found = plan().lines[0].search;
    apply_search(s_, 1, found);
    EXPECT_EQ(s_.A.at(1, kTestSite), "Area PC-DISTR");
    EXPECT_EQ(std::vector<Counter>({s_.M, s_.UM, s_.J}), std::vector<Counter>({miss.M, 1, 9}));
  }
}

}  // namespace
}  // namespace veldrano
