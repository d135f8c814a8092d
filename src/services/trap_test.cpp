#include "services/trap.hpp"

#include <gtest/gtest.h>

#include "platform/dos_view.hpp"
#include "support/redirect_fd.hpp"
#include "support/test_site.hpp"

namespace veldrano {
namespace {

using testing::RedirectFd;

TEST(StopReport, IsWrittenByteForByte) {
  // Segment and offset are each padded to four hexadecimal digits. Label 0 puts "No line number in
  // " right after " in line ", which gives the doubled wording.
  EXPECT_EQ(
      stop_report(53, 0, {0x1A2B, 0x00FF}),
      "\r\nFile not found in line No line number in module VELDRANO at address 1A2B:00FF\r\n");
  EXPECT_EQ(stop_report(61, 200, {0, 0x12}),
            "\r\nDisk full in line 200 of module VELDRANO at address 0000:0012\r\n");
  EXPECT_EQ(stop_report(1, 0, {0xFFFF, 0xFFFF}),
            "\r\nUnprintable error in line No line number in module VELDRANO at address "
            "FFFF:FFFF\r\n");
}

// A trap over no open channel, writing plain bytes; standard output is collected.
class TrapTest : public ::testing::Test {
 protected:
  Failure failure(int number) { return Failure{{number, kTestSite}}; }
  // The stop report's words between "in line " and "module".
  static std::string label_words(const std::string& out) {
    std::size_t from = out.find(" in line ") + 9;
    return out.substr(from, out.find("module") - from);
  }

  // Members are built in the order declared: the commits take dos_, and the channels take both, so
  // this order must be kept.
  platform::DosView dos_;
  GroupCommit commits_{dos_, {}};
  Channels channels_{dos_, commits_};
  Console console_{Console::kRedirected};
};

TEST_F(TrapTest, RoutesOneNumberedFailureOnlyOnceArmed) {
  Trap trap(channels_, commits_, console_, false);
  EXPECT_FALSE(trap.route(failure(53))) << "not running";
  trap.start();
  EXPECT_FALSE(trap.route(failure(53))) << "not armed";
  trap.arm();
  // A break stop is refused without using up the single routing, so the numbered failure after it
  // is still accepted.
  EXPECT_FALSE(trap.route(failure(kBreakStopCode)));
  EXPECT_TRUE(trap.route(failure(53)));
  EXPECT_FALSE(trap.route(failure(53))) << "handling";
}

// The first failure is routed wherever it is raised; the second one reports "200 of" only when
// the run has reached its closing statements since.
TEST_F(TrapTest, ReportsLabel200OnlyFromTheClosingStatements) {
  struct Case {
    const char* name;
    bool closing_before_routing;
    bool closing_after_routing;
    std::string label;
  };
  for (const Case& c : {Case{"handling", false, false, "No line number in "},
                        Case{"closing while handling", false, true, "200 of "},
                        Case{"routed from closing", true, false, "No line number in "}}) {
    // With standard output redirected away from a terminal, the ending of a run does not stop to
    // wait for a key.
    RedirectFd out(1);
    Trap trap(channels_, commits_, console_, false);
    trap.start();
    trap.arm();
    // Routing clears the closing mark, so a mark set before it leaves the later report without
    // label 200.
    if (c.closing_before_routing) trap.enter_closing();
    EXPECT_TRUE(trap.route(failure(61))) << c.name;
    if (c.closing_after_routing) trap.enter_closing();
    EXPECT_EQ(trap.end(failure(57)), 255) << c.name;
    EXPECT_EQ(label_words(out.finish()), c.label) << c.name;
  }
}

TEST_F(TrapTest, EndingStatusesOfTheRunAndOfAHelper) {
  struct Case {
    const char* name;
    bool read_only;
    bool break_stop;
    int status;
    std::string out;
  };
  for (const Case& c : {Case{"run's break", false, true, 0, "*Break*"},
                        Case{"helper's break", true, true, 2, "*Break*"},
                        Case{"helper's answer", true, false, 1, ""}}) {
    RedirectFd out(1);
    Trap trap(channels_, commits_, console_, c.read_only);
    trap.start();
    int status =
        c.break_stop ? trap.end(Raised{kBreakStopCode, kTestSite}) : trap.normal_end(1, kTestSite);
    EXPECT_EQ(status, c.status) << c.name;
    EXPECT_EQ(out.finish(), c.out) << c.name;
  }
}

}  // namespace
}  // namespace veldrano
