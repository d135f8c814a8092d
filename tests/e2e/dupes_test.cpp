// The memory of tickets handed on (--dupes): a ticket that comes again with the same bytes is not
// converted again, whether it comes in a later run, in the same run under another name, or after a
// run killed at any step of its commit; a tosser taking the PC files between the runs gets each
// ticket once.

#include <algorithm>
#include <regex>

#include "e2e/e2e_support.hpp"

namespace veldrano::testing {
namespace {

namespace fs = std::filesystem;

using Files = std::map<std::string, std::string>;

const std::string kMapping = "NODELIST,Area PC-NODELIST\r\n";

std::string rewritten(const std::string& file) {
  return crlf({"File " + file, "Area PC-DISTR", "Desc x", "Release 1", "Desc NODELIST " + file});
}
std::string converted(const std::string& file) {
  return crlf({"File " + file, "Area PC-NODELIST", "Desc x", "Desc NODELIST " + file});
}

class Dupes : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directory(inbound_); }

  void put(const std::string& name, const std::string& bytes) {
    write_file(inbound_ / name, bytes);
  }
  RunResult run(std::vector<std::string> args = {}, RunOptions options = {}) {
    options.args = {"--dupes", memory_.string(), "--log", log_.string()};
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.env["ASAN_OPTIONS"] = "verify_asan_link_order=0";
    options.timeout_seconds = 30;
    return run_veldrano(inbound_.string(), options);
  }
  // The next stage: takes every PC file, counted by its bytes.
  void toss() {
    for (const auto& [name, bytes] : tickets(inbound_)) {
      if (name.rfind("PC", 0) != 0) continue;
      ++handed_[bytes];
      fs::remove(inbound_ / name);
    }
  }
  std::string log() const { return read_file(log_); }

  TempDir root_;
  fs::path inbound_ = root_.path() / "in";
  fs::path memory_ = root_.path() / "dupes.db";
  fs::path log_ = root_.path() / "run.log";
  std::map<std::string, int> handed_;
};

TEST_F(Dupes, ATicketDeliveredAgainIsHandedOnOnce) {
  put("veldrano.dat", kMapping);
  put("PSA.TIC", rewritten("A.ZIP"));
  const std::string back = crlf({"File B.ZIP", "Area PC-DISTR", "Desc none"});
  put("PSB.TIC", back);
  ASSERT_EQ(run().exit_status, 0) << log();
  toss();
  EXPECT_EQ(handed_, (std::map<std::string, int>{{converted("A.ZIP"), 1}}));

  // Again under its own name and under another; a ticket of other bytes; the put-back ticket is
  // no duplicate, as its copy was never handed on.
  put("PSA.TIC", rewritten("A.ZIP"));
  put("PSAGAIN.TIC", rewritten("A.ZIP"));
  put("PSC.TIC", rewritten("C.ZIP"));
  RunResult again = run();
  ASSERT_EQ(again.exit_status, 0) << log();
  EXPECT_EQ(again.out, announcement("PSB.TIC") + announcement("PSC.TIC"));
  toss();
  EXPECT_EQ(handed_,
            (std::map<std::string, int>{{converted("A.ZIP"), 1}, {converted("C.ZIP"), 1}}));
  EXPECT_EQ(tickets(inbound_), (Files{{"PSB.TIC", back}}));
  const std::string text = log();
  for (const char* name : {"PSA.TIC", "PSAGAIN.TIC"}) {
    EXPECT_TRUE(std::regex_search(
        text,
        std::regex(
            " duplicate: " + std::string(name) +
            R"( is a duplicate of PSA\.TIC \(A\.ZIP\) converted at \d{4}-\d\d-\d\dT[^;]+; removed\n)")))
        << text;
  }

  // Two of the same bytes in one run: one copy; with --set-aside the other goes there.
  put("PSD1.TIC", rewritten("D.ZIP"));
  put("PSD2.TIC", rewritten("D.ZIP"));
  ASSERT_EQ(run({"--set-aside", "../bad"}).exit_status, 0) << log();
  toss();
  EXPECT_EQ(handed_[converted("D.ZIP")], 1);
  EXPECT_EQ(folder(root_.path() / "bad"), (Files{{"PSD2.TIC", rewritten("D.ZIP")}}));
  EXPECT_NE(log().find("PSD2.TIC is a duplicate of PSD1.TIC (D.ZIP)"), std::string::npos) << log();
}

// A memory that cannot be used stops the run before it touches anything.
TEST_F(Dupes, AMemoryThatCannotBeUsedRefusesTheRun) {
  put("veldrano.dat", kMapping);
  put("PSA.TIC", rewritten("A.ZIP"));
  write_file(memory_, "not a database, but a file of the sysop's");
  RunResult refused = run();
  EXPECT_EQ(refused.exit_status, 2);
  EXPECT_NE(
      refused.err.find("veldrano: cannot use the duplicate memory " + memory_.string() + ": "),
      std::string::npos)
      << refused.err;
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(tickets(inbound_), (Files{{"PSA.TIC", rewritten("A.ZIP")}}));
  EXPECT_EQ(read_file(memory_), "not a database, but a file of the sysop's");
  EXPECT_NE(log().find(" refused: cannot use the duplicate memory "), std::string::npos);
}

// A run killed at each file call in turn (its memory in the inbound, so that the memory's own
// calls are among them), then the tosser, a second run and the tosser again: every ticket is
// handed on exactly once, and nothing is left in the inbound.
TEST_F(Dupes, KilledAtEveryStepHandsEachTicketOnOnce) {
  const std::vector<std::string> files = {"A.ZIP", "B.ZIP", "C.ZIP", "D.ZIP"};
  auto fresh = [&] {
    fs::remove_all(inbound_);
    fs::create_directory(inbound_);
    put("veldrano.dat", kMapping);
    for (std::size_t i = 0; i < files.size(); ++i)
      put("PS" + std::to_string(i) + ".TIC", rewritten(files[i]));
    handed_.clear();
  };
  memory_ = inbound_ / "dupes.db";
  auto injected = [&](const std::map<std::string, std::string>& env) {
    RunOptions options;
    options.preload = {INJECT_LIBRARY};
    options.env = env;
    return run({}, options);
  };
  fresh();
  const fs::path count_file = root_.path() / "count";
  ASSERT_EQ(injected({{"INJECT_COUNT_FILE", count_file.string()}}).exit_status, 0);
  const long calls = std::stol(read_file(count_file));
  ASSERT_GT(calls, 20);
  for (long n = 1; n <= calls; ++n) {
    fresh();
    RunResult killed = injected({{"INJECT_N", std::to_string(n)}, {"INJECT_KILL", "1"}});
    ASSERT_EQ(killed.exit_status, 128 + SIGKILL) << "call " << n;
    toss();
    RunResult rerun = run();
    ASSERT_EQ(rerun.exit_status, 0) << "call " << n << "\n" << log();
    toss();
    for (const std::string& file : files) {
      EXPECT_EQ(handed_[converted(file)], 1) << file << " after a kill at call " << n;
    }
    Files left = folder(inbound_);
    std::erase_if(left, [](const auto& entry) { return entry.first.starts_with("dupes.db"); });
    EXPECT_EQ(left, (Files{{"TICINFO.DAT", left["TICINFO.DAT"]}, {"veldrano.dat", kMapping}}))
        << "after a kill at call " << n;
  }
}

}  // namespace
}  // namespace veldrano::testing
