// SIGKILL at random moments of a run: whatever moment the kill hits, the ticket rule holds (no
// truncated copy is visible under a ticket's name, only the run's own temporary files may be
// left), and a second run on the same directory converts every ticket and deals with them, none
// twice: no ticket is left beside its copy, and no copy handed on is published again.

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <random>
#include <thread>

#include "e2e/e2e_support.hpp"
#include "e2e/ticket_rule.hpp"

namespace veldrano::testing {
namespace {

namespace fs = std::filesystem;

// Tickets of three kinds in turn: put back, rewritten, plain; bodies long enough that a copy
// takes several writes.
Expected large_inbound(int count) {
  Expected expected;
  expected.fixed["veldrano.dat"] = "FOO,Area PC-FOO\r\nBAR,\"Area PC-BAR, more\"\r\n";
  for (int i = 0; i < count; ++i) {
    std::string n = std::to_string(10000 + i) + "X";
    std::vector<std::string> body;
    for (int line = 0; line < 20 + i % 30; ++line) {
      body.push_back("Desc line " + std::to_string(line) + " of ticket " + n +
                     std::string(static_cast<std::size_t>(line * 7 % 60), '.'));
    }
    std::vector<std::string> in = {"File F" + n + ".ZIP", "Area PC-DISTR", "Release 1", "x"};
    std::vector<std::string> out = {in[0], "Area PC-DISTR", "x"};
    switch (i % 3) {
      case 0:  // no keyword: put back
        break;
      case 1:                           // a keyword from column 6 of line 5 on
        in.push_back("Desc BAR " + n);  // line 5 wins over line 6
        in.push_back("Desc FOO " + n);
        out[1] = "Area PC-BAR, more";
        out.insert(out.end(), in.end() - 2, in.end());
        break;
      case 2:  // no area line at line 2
        in[1] = out[1] = "Area OTHER";
        break;
    }
    in.insert(in.end(), body.begin(), body.end());
    out.insert(out.end(), body.begin(), body.end());
    expected.tickets.push_back({"PS" + n + ".TIC", crlf(in), crlf(out), i % 3 == 0});
  }
  return expected;
}

void write_inbound(const fs::path& dir, const Expected& expected) {
  fs::create_directory(dir);
  for (const auto& [name, bytes] : expected.fixed) write_file(dir / name, bytes);
  for (const auto& ticket : expected.tickets) write_file(dir / ticket.input, ticket.original);
}

unsigned seed() {
  const char* text = std::getenv("CRASH_SEED");
  return text ? static_cast<unsigned>(std::strtoul(text, nullptr, 10)) : 20240611u;
}

TEST(Crash, KilledAtRandomMomentsLosesNoTicket) {
  constexpr int kTickets = 200;
  constexpr int kKills = 30;
  TempDir root;
  const Expected expected = large_inbound(kTickets);

  // How long a whole run takes here bounds the moments at which to kill.
  write_inbound(root.path() / "clean", expected);
  auto started = std::chrono::steady_clock::now();
  RunResult clean = run_veldrano((root.path() / "clean").string());
  auto run_time = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(clean.exit_status, 0) << clean.out;
  ASSERT_EQ(unfinished(root.path() / "clean", expected), "");

  std::mt19937 random(seed());
  std::uniform_int_distribution<long> moment(
      0, std::chrono::duration_cast<std::chrono::microseconds>(run_time).count() * 11 / 10);
  int killed_during_run = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    fs::path dir = root.path() / ("kill" + std::to_string(kill));
    write_inbound(dir, expected);
    long delay = moment(random);
    RunResult result;
    {
      Process process(dir.string(), {});
      std::this_thread::sleep_for(std::chrono::microseconds(delay));
      process.signal(SIGKILL);
      result = process.wait();
    }
    killed_during_run += result.exit_status == 128 + SIGKILL;
    EXPECT_TRUE(result.exit_status == 128 + SIGKILL || result.exit_status == 0)
        << "kill " << kill << ": " << result.exit_status;
    std::string where = "kill " + std::to_string(kill) + " after " + std::to_string(delay) + " us";
    EXPECT_EQ(rule_breaches(dir, expected, Ending::kKilled), "") << where;
    const auto copies = handed_on(dir, expected);

    RunResult rerun = run_veldrano(dir.string());
    EXPECT_EQ(rerun.exit_status, 0) << where << "\n" << rerun.out;
    EXPECT_EQ(rule_breaches(dir, expected, Ending::kOwn), "") << where << ", rerun";
    EXPECT_EQ(handed_on_again(dir, copies), "") << where << ", rerun";
    EXPECT_EQ(unfinished(dir, expected), "") << where << ", rerun";
    fs::remove_all(dir);
  }
  std::cout << "[ crash    ] " << kKills << " kills, " << killed_during_run
            << " during the run (seed " << seed() << ")\n";
}

}  // namespace
}  // namespace veldrano::testing
