// Runs started together on one inbound take turns (the directory lock): every ticket ends as one
// run alone leaves it, and every run ends normally.

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "e2e/e2e_support.hpp"
#include "e2e/ticket_rule.hpp"

namespace veldrano::testing {
namespace {

namespace fs = std::filesystem;

void write_inbound(const fs::path& dir, int count) {
  fs::create_directory(dir);
  write_file(dir / "veldrano.dat", "FOO,Area PC-FOO\r\n");
  for (int i = 0; i < count; ++i) {
    std::string n = std::to_string(1000 + i);
    std::vector<std::string> lines = {"File F" + n, i % 2 ? "Area PC-DISTR" : "Area X", "y", "z"};
    if (i % 4 == 1) lines.push_back("Desc FOO " + n);
    lines.push_back("Release " + n);
    for (int line = 0; line < 30; ++line) lines.push_back("Desc " + std::string(60, 'a' + i % 26));
    write_file(dir / ("PS" + n + ".TIC"), crlf(lines));
  }
}

TEST(ConcurrentRuns, EndAsOneRunAloneWould) {
  constexpr int kTickets = 60;
  TempDir root;
  write_inbound(root.path() / "alone", kTickets);
  ASSERT_EQ(run_veldrano((root.path() / "alone").string()).exit_status, 0);
  const auto alone = tickets(root.path() / "alone");

  for (int runs : {2, 4}) {
    for (int round = 0; round < 5; ++round) {
      fs::path dir =
          root.path() / ("together" + std::to_string(runs) + "-" + std::to_string(round));
      write_inbound(dir, kTickets);
      std::vector<std::unique_ptr<Process>> processes;
      // Every process is started before the first wait, so that the runs can overlap; waiting in
      // this loop would run them one after another.
      for (int i = 0; i < runs; ++i)
        processes.push_back(std::make_unique<Process>(dir.string(), RunOptions{}));
      for (auto& process : processes) {
        RunResult result = process->wait();
        EXPECT_EQ(result.exit_status, 0) << runs << " runs, round " << round << "\n" << result.out;
        EXPECT_TRUE(well_formed_output(result.out, result.exit_status)) << result.out;
      }
      EXPECT_EQ(tickets(dir), alone) << runs << " runs, round " << round;
      fs::remove_all(dir);
    }
  }
}

// Root and a member of the inbound's group, each behind a slow flush, so that their runs
// overlap unless both take the one lock: no ticket is converted twice (put back and copied).
TEST(ConcurrentRuns, UsersOfOneGroupTakeTurns) {
  if (::geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
  constexpr uid_t kNobody = 65534;
  constexpr int kTickets = 12;
  TempDir root;
  write_inbound(root.path() / "alone", kTickets);
  ASSERT_EQ(run_veldrano((root.path() / "alone").string()).exit_status, 0);
  const auto alone = tickets(root.path() / "alone");

  const fs::path dir = root.path() / "together";
  write_inbound(dir, kTickets);
  ASSERT_EQ(::chmod(root.path().c_str(), 0711), 0);
  ASSERT_EQ(::chown(dir.c_str(), 0, kNobody), 0);
  ASSERT_EQ(::chmod(dir.c_str(), 0770), 0);
  RunOptions slow;
  slow.preload = {INJECT_LIBRARY};
  // A sanitizer runtime would refuse to start behind the preloaded shim.
  slow.env = {{"INJECT_CALL", "fsync,fdatasync"},
              {"INJECT_DELAY_MS", "100"},
              {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
  RunOptions member = slow;
  member.uid = kNobody;
  member.gid = kNobody;
  Process as_root(dir.string(), slow);
  Process as_member(dir.string(), member);
  for (Process* process : {&as_root, &as_member}) {
    RunResult result = process->wait();
    EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
  }
  // Names first: a doubled ticket shows as its PS and its PC name both left.
  auto names = [](const std::map<std::string, std::string>& files) {
    std::vector<std::string> listed;
    for (const auto& [name, bytes] : files) listed.push_back(name);
    return listed;
  };
  const auto together = tickets(dir);
  EXPECT_EQ(names(together), names(alone));
  EXPECT_TRUE(together == alone) << "the runs together wrote other bytes than one alone";
}

}  // namespace
}  // namespace veldrano::testing
