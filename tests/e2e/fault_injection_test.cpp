// Disk faults on the built program: every file call of a run failing in turn with the errors a
// disk gives (through the preloaded shim), a read-only directory, read-only tickets and a
// file-size limit. After each run the ticket rule holds, the run ended by itself with a
// well-formed ending, nothing outside the directory changed, and a second run finishes the work.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>

#include "e2e/e2e_support.hpp"
#include "e2e/ticket_rule.hpp"

namespace veldrano::testing {
namespace {

namespace fs = std::filesystem;

// Three tickets: one put back under its input name, one rewritten, one plain; and a mapping.
Expected small_inbound() {
  Expected expected;
  expected.fixed["veldrano.dat"] = "FOO,Area PC-FOO\r\n";
  expected.tickets = {
      // Its copy differs from it only by the dropped line and the line ends.
      {"PSBACK01.TIC", "File BACK.ZIP\r\nArea PC-DISTR\r\nRelease 2\r\nDesc no keyword\rx\r\nRel 1",
       crlf({"File BACK.ZIP", "Area PC-DISTR", "Desc no keyword", "x", "Rel 1"}), true},
      {"PSREWR02.TIC", crlf({"File A.ZIP", "Area PC-DISTR", "x", "y", "Desc FOO tool"}),
       crlf({"File A.ZIP", "Area PC-FOO", "x", "y", "Desc FOO tool"}), false},
      {"PSPLAIN3.TIC", crlf({"Area OTHER", "File P.ZIP", "RELEASE now", "Desc p"}),
       crlf({"Area OTHER", "File P.ZIP", "Desc p"}), false},
  };
  return expected;
}

class DiskFaults : public ::testing::Test {
 protected:
  DiskFaults() {
    fs::create_directory(outside_);
    write_file(outside_ / "sentinel", kSentinel);
  }

  // A fresh copy of the inbound in root/run.
  void fresh_inbound() {
    fs::remove_all(run_dir_);
    fs::create_directory(run_dir_);
    for (const auto& [name, bytes] : expected_.fixed) write_file(run_dir_ / name, bytes);
    for (const auto& ticket : expected_.tickets)
      write_file(run_dir_ / ticket.input, ticket.original);
    for (const auto& [name, bytes] : left_behind_) write_file(run_dir_ / name, bytes);
  }

  RunResult run(RunOptions options = {}) {
    options.timeout_seconds = 30;
    // A sanitizer runtime would refuse to start behind the preloaded shim.
    options.env["ASAN_OPTIONS"] = "verify_asan_link_order=0";
    return run_veldrano(run_dir_.string(), options);
  }

  // n: the counted call to fail, or a list ("5,8"); always: a call that fails every time
  // ("renameat2:EINVAL"), or "".
  RunResult run_injected(const std::string& calls, const std::string& n, const std::string& error,
                         bool persist, const std::string& always) {
    RunOptions options;
    options.preload = {INJECT_LIBRARY};
    options.env = {{"INJECT_CALL", calls},
                   {"INJECT_N", n},
                   {"INJECT_ERRNO", error},
                   {"INJECT_PERSIST", persist ? "1" : "0"},
                   {"INJECT_ALWAYS", always}};
    return run(options);
  }

  // The number of calls of a clean run that the shim counts.
  long count_calls(const std::string& calls, const std::string& always) {
    fresh_inbound();
    RunOptions options;
    options.preload = {INJECT_LIBRARY};
    options.env = {{"INJECT_CALL", calls},
                   {"INJECT_ALWAYS", always},
                   {"INJECT_COUNT_FILE", count_file_.string()}};
    RunResult result = run(options);
    EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
    EXPECT_EQ(unfinished(run_dir_, expected_), "");
    long count = std::stol(read_file(count_file_));
    fs::remove(count_file_);
    return count;
  }

  // What is wrong after a run that ended by itself; empty when nothing is.
  std::string findings(const RunResult& result) {
    std::string text;
    // A lock that cannot be taken refuses the run before it touches anything.
    const bool refused = result.exit_status == 2 && result.out.empty() &&
                         result.err.starts_with("veldrano: cannot take the lock ");
    if (result.exit_status != 0 && result.exit_status != 255 && !refused) {
      text += "exit status " + std::to_string(result.exit_status) + "\n";
    }
    if (!refused && !well_formed_output(result.out, result.exit_status)) {
      text += "output not well formed\n";
    }
    text += rule_breaches(run_dir_, expected_, Ending::kOwn);
    if (folder(outside_) != std::map<std::string, std::string>{{"sentinel", kSentinel}}) {
      text += "outside changed\n";
    }
    for (const auto& entry : fs::directory_iterator(root_.path())) {
      if (entry.path() != run_dir_ && entry.path() != outside_) {
        text += "appeared beside the directory: " + entry.path().string() + "\n";
      }
    }
    return text;
  }

  // A run without faults on what a faulty run left finishes the work.
  std::string findings_of_rerun() {
    RunResult result = run();
    std::string text = findings(result);
    if (result.exit_status != 0) text += "rerun exit status " + std::to_string(result.exit_status);
    return text + unfinished(run_dir_, expected_);
  }

  // Enough tickets that a group's flushes and deletes are shared among workers.
  Expected many_tickets() const {
    Expected many;
    many.fixed = expected_.fixed;
    for (int i = 0; i < 64; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "PSMANY%02d.TIC", i);
      many.tickets.push_back({name, crlf({"Area OTHER", "File M.ZIP", "Desc many"}),
                              crlf({"Area OTHER", "File M.ZIP", "Desc many"}), false});
    }
    return many;
  }

  static constexpr const char* kSentinel = "outside the working directory\r\n";
  TempDir root_;
  fs::path run_dir_ = root_.path() / "run";
  fs::path outside_ = root_.path() / "outside";
  fs::path count_file_ = root_.path() / "count";
  Expected expected_ = small_inbound();
  std::map<std::string, std::string> left_behind_;  // by an earlier run, in each fresh inbound
};

TEST_F(DiskFaults, EveryFileCallFailingInTurnKeepsTheRule) {
  struct Row {
    std::string calls;
    std::string error;
    bool persist;
    std::string always = "";
  };
  const Row rows[] = {
      {"any", "ENOSPC", false},
      {"any", "EIO", false},
      {"any", "EACCES", false},
      {"open,write,fsync,fdatasync,rename,link", "ENOSPC", true},  // the disk stays full
      {"open", "EMFILE", false},
      {"open,write,fsync,fdatasync,unlink,rename,link,ftruncate", "EROFS", false},
      {"close", "EIO", true},  // a device gone: the closes of the ending fail too
      // A file system that can neither swap nor rename without replacing: a check just before
      // each rename, and the link-and-unlink way for the program's own names.
      {"any", "EIO", false, "renameat2:EINVAL"},
      {"open,write,fsync,fdatasync,rename,link", "ENOSPC", true, "renameat2:EINVAL"},
      // One that swaps but cannot rename without replacing, nor link (FUSE often).
      {"any", "EIO", false, "renameat2_noreplace:EINVAL"},
      {"any", "EIO", false, "renameat2_noreplace:EINVAL,link:EPERM"},
  };
  std::map<std::string, long> counts;
  for (const Row& row : rows) {
    const std::string key = row.calls + " " + row.always;
    if (!counts.count(key)) counts[key] = count_calls(row.calls, row.always);
    const long count = counts[key];
    ASSERT_GT(count, 10) << "the shim saw too few calls of " << row.calls;
    int stopped = 0;
    for (long n = 1; n <= count; ++n) {
      fresh_inbound();
      RunResult result =
          run_injected(row.calls, std::to_string(n), row.error, row.persist, row.always);
      stopped += result.exit_status == 255;
      std::string where = row.calls + " call " + std::to_string(n) + " of " +
                          std::to_string(count) + " failing with " + row.error +
                          (row.persist ? " for good" : "") +
                          (row.always.empty() ? "" : ", " + row.always + " always");
      EXPECT_EQ(findings(result), "") << where << "\n" << result.out << result.err;
      EXPECT_EQ(findings_of_rerun(), "") << "after " << where;
    }
    EXPECT_GT(stopped, 0) << "no injected " << row.error << " stopped a run";
    std::cout << "[ faults   ] " << count << " x " << row.calls << " failing with " << row.error
              << (row.persist ? " for good" : "") << (row.always.empty() ? "" : ", ") << row.always
              << ": " << stopped << " stop reports\n";
  }
}

// What a killed run left: a draft of its own form (removed at the start), the complete copy of a
// ticket it had not yet deleted (the same bytes, compared and then replaced), and the file a
// copy of the same bytes swapped out (compared with it, and removed at the start).
TEST_F(DiskFaults, EveryFileCallFailingInTurnWhileFinishingAKilledRun) {
  const std::string draft = ".veldrano-99999-0.tmp";
  const TicketCase& copied = expected_.tickets[2];
  const std::string swapped_out = ".veldrano-99999-1.same-0-" + copied.output();
  expected_.scratch.insert({draft, swapped_out});
  left_behind_ = {{draft, "a copy in the making"},
                  {copied.output(), copied.converted},
                  {swapped_out, copied.converted}};
  for (const char* error : {"EIO", "ENOSPC"}) {
    const long count = count_calls("any", "");
    ASSERT_FALSE(fs::exists(run_dir_ / draft)) << "the leftover draft stayed";
    ASSERT_FALSE(fs::exists(run_dir_ / swapped_out)) << "the file swapped out stayed";
    int stopped = 0;
    for (long n = 1; n <= count; ++n) {
      fresh_inbound();
      RunResult result = run_injected("any", std::to_string(n), error, false, "");
      stopped += result.exit_status == 255;
      const std::string where =
          "call " + std::to_string(n) + " of " + std::to_string(count) + " failing with " + error;
      EXPECT_EQ(findings(result), "") << where << "\n" << result.out << result.err;
      EXPECT_EQ(findings_of_rerun(), "") << "after " << where;
    }
    EXPECT_GT(stopped, 0) << error;
  }
}

// Killed right after each file call in turn (a power cut at that moment): the rule holds, and a
// second run finishes the work, finding what the killed one left under its hidden names, with
// no ticket twice: none is left beside its copy, and no copy handed on is published again.
TEST_F(DiskFaults, KilledAfterEveryFileCallInTurnLosesNothing) {
  const long count = count_calls("any", "");
  for (long n = 1; n <= count; ++n) {
    fresh_inbound();
    RunOptions options;
    options.preload = {INJECT_LIBRARY};
    options.env = {{"INJECT_N", std::to_string(n)}, {"INJECT_KILL", "1"}};
    RunResult result = run(options);
    const std::string where =
        "killed after call " + std::to_string(n) + " of " + std::to_string(count);
    ASSERT_EQ(result.exit_status, 128 + SIGKILL) << where << "\n" << result.out;
    EXPECT_EQ(rule_breaches(run_dir_, expected_, Ending::kKilled), "") << where;
    const auto copies = handed_on(run_dir_, expected_);
    RunResult rerun = run();
    EXPECT_EQ(rerun.exit_status, 0) << where << "\n" << rerun.out;
    EXPECT_EQ(rule_breaches(run_dir_, expected_, Ending::kOwn), "") << where << ", rerun";
    EXPECT_EQ(handed_on_again(run_dir_, copies), "") << where << ", rerun";
    EXPECT_EQ(unfinished(run_dir_, expected_), "") << where << ", rerun";
  }
}

TEST_F(DiskFaults, EveryTwoClosesFailingKeepTheRule) {
  // Only a ticket that is put back: the second pass over the listing finds it again. Two
  // failing closes cover a failure while another is handled in every step, the closing step
  // among them (the listing's close failing in both passes: "line 200 of").
  expected_.tickets.resize(1);
  const long count = count_calls("close", "");
  int in_line_200 = 0;
  for (long first = 1; first <= count; ++first) {
    for (long second = first + 1; second <= count + 2; ++second) {
      fresh_inbound();
      const std::string calls = std::to_string(first) + "," + std::to_string(second);
      RunResult result = run_injected("close", calls, "EIO", false, "");
      EXPECT_EQ(findings(result), "") << "closes " << calls << " of " << count << "\n"
                                      << result.out;
      EXPECT_EQ(findings_of_rerun(), "") << "after closes " << calls;
      in_line_200 += result.out.find("Device I/O error in line 200 of module") != std::string::npos;
    }
  }
  EXPECT_GT(in_line_200, 0);
}

TEST_F(DiskFaults, ReadOnlyDirectory) {
  fresh_inbound();
  chmod(run_dir_.c_str(), 0555);
  RunResult result = run();
  chmod(run_dir_.c_str(), 0755);
  EXPECT_EQ(findings(result), "") << result.out;
  if (geteuid() == 0) {
    // The directory's mode does not bind root, and only files carry the read-only attribute.
    EXPECT_EQ(result.exit_status, 0) << result.out;
    EXPECT_EQ(unfinished(run_dir_, expected_), "");
  } else {
    // The lock file cannot be made: the run is refused before anything is touched.
    EXPECT_EQ(result.exit_status, 2) << result.err;
    for (const auto& ticket : expected_.tickets) {
      EXPECT_EQ(read_file(run_dir_ / ticket.input), ticket.original);
    }
  }
}

// The copies of a group become durable together: when that flush fails, nothing of the group
// is published and every input stays. Failing once, the failure is routed and the second pass
// over the listing converts every ticket; failing for good, the run stops with a failed write.
TEST_F(DiskFaults, FailedGroupFlushKeepsEveryInput) {
  std::map<std::string, std::string> originals;
  for (const auto& ticket : expected_.tickets) originals[ticket.input] = ticket.original;
  std::string twice;  // the listing is sorted
  for (int pass = 0; pass < 2; ++pass)
    for (const auto& [name, bytes] : originals) twice += announcement(name);
  fresh_inbound();
  RunResult once = run_injected("fdatasync", "1", "EIO", false, "");
  EXPECT_EQ(findings(once), "") << once.out;
  EXPECT_EQ(once.exit_status, 0) << once.out;
  EXPECT_EQ(once.out, twice);
  EXPECT_EQ(unfinished(run_dir_, expected_), "");

  fresh_inbound();
  RunResult for_good = run_injected("fdatasync", "1", "ENOSPC", true, "");
  EXPECT_EQ(findings(for_good), "") << for_good.out;
  EXPECT_EQ(for_good.exit_status, 255);
  EXPECT_TRUE(for_good.out.starts_with(twice + "\r\nDisk full in line")) << for_good.out;
  EXPECT_EQ(folder(run_dir_).size(), originals.size() + 2) << "a draft or a copy was left";
  EXPECT_EQ(tickets(run_dir_), originals);
  EXPECT_EQ(findings_of_rerun(), "");
}

// A run waits for its own files only: each copy's data flushed by itself, never the whole file
// system's (syncfs, sync), which would wait for every other writer of the disk.
TEST_F(DiskFaults, FlushesOnlyItsOwnFiles) {
  EXPECT_EQ(count_calls("syncfs,sync", ""), 0);
  EXPECT_EQ(count_calls("fdatasync", ""), static_cast<long>(expected_.tickets.size()));
}

// A file system that lacks the flags of renameat2 says so with EINVAL, ENOSYS or EOPNOTSUPP:
// whichever it says, the lock file is made and every ticket converted the other way.
TEST_F(DiskFaults, EveryWordForALackingRenameFlagIsTakenAsSuch) {
  for (const char* error : {"EINVAL", "ENOSYS", "EOPNOTSUPP"}) {
    const std::string always = std::string("renameat2:") + error;
    fresh_inbound();
    RunOptions options;
    options.preload = {INJECT_LIBRARY};
    options.env = {{"INJECT_ALWAYS", always}};
    RunResult result = run(options);
    EXPECT_EQ(findings(result), "") << always << "\n" << result.out << result.err;
    EXPECT_EQ(result.exit_status, 0) << always << "\n" << result.err;
    EXPECT_EQ(unfinished(run_dir_, expected_), "") << always;
  }
}

// Enough tickets that a group's flushes are shared among workers: whichever of them fails, no
// copy of the group is published and no input goes.
TEST_F(DiskFaults, FailedFlushAmongManyKeepsEveryInput) {
  expected_ = many_tickets();
  for (const char* n : {"1", "33", "64"}) {
    fresh_inbound();
    RunResult result = run_injected("fdatasync", n, "EIO", false, "");
    EXPECT_EQ(findings(result), "") << "flush " << n << "\n" << result.out;
    EXPECT_EQ(result.exit_status, 0) << "flush " << n << ": routed, then the second pass";
    EXPECT_EQ(unfinished(run_dir_, expected_), "") << "flush " << n;
  }
}

// The inputs of a large group go on workers: whichever of their moves aside or unlinks fails,
// no ticket is lost or doubled, and a run without faults finishes the work.
TEST_F(DiskFaults, EveryRemovalAmongManyFailingInTurnKeepsTheRule) {
  expected_ = many_tickets();
  const long count = count_calls("rename,unlink", "");
  ASSERT_GT(count, 128) << "the shim saw too few renames and unlinks";
  for (long n = 1; n <= count; ++n) {
    fresh_inbound();
    RunResult result = run_injected("rename,unlink", std::to_string(n), "EIO", false, "");
    const std::string where =
        "rename or unlink " + std::to_string(n) + " of " + std::to_string(count) + " failing";
    EXPECT_EQ(findings(result), "") << where << "\n" << result.out << result.err;
    EXPECT_EQ(findings_of_rerun(), "") << "after " << where;
  }
}

// The log tells of a ticket once its copy is durable: a commit whose flush failed undoes its
// group, whose tickets are told of when the second pass converts them, once each; the failure
// names the file it concerns.
TEST_F(DiskFaults, LogTellsOnlyOfTicketsMadeDurable) {
  fresh_inbound();
  const fs::path log = root_.path() / "run.log";
  RunOptions options;
  options.preload = {INJECT_LIBRARY};
  options.args = {"--log", log.string()};
  options.env = {{"INJECT_CALL", "fdatasync"}, {"INJECT_N", "1"}, {"INJECT_ERRNO", "EIO"}};
  RunResult result = run(options);
  EXPECT_EQ(result.exit_status, 0) << result.out;
  EXPECT_EQ(unfinished(run_dir_, expected_), "");
  const std::string text = read_file(log);
  std::size_t tickets = 0;
  for (std::size_t at = 0; (at = text.find(" ticket: ", at)) != std::string::npos; ++at) ++tickets;
  EXPECT_EQ(tickets, expected_.tickets.size()) << text;
  EXPECT_NE(text.find("failure 57 \"Device I/O error\" on "), std::string::npos) << text;
  std::size_t put_back = 0;
  for (const auto& ticket : expected_.tickets) put_back += ticket.put_back;
  EXPECT_NE(text.find(std::to_string(expected_.tickets.size() - put_back) + " handed on, " +
                      std::to_string(put_back) + " put back changed, 0 unchanged"),
            std::string::npos)
      << text;
}

TEST_F(DiskFaults, ReadOnlyTicketIsNeitherDeletedNorLost) {
  for (const auto& read_only : expected_.tickets) {
    fresh_inbound();
    chmod((run_dir_ / read_only.input).c_str(), 0444);
    RunResult result = run();
    EXPECT_EQ(findings(result), "") << read_only.input << "\n" << result.out;
    // Its delete is refused before its copy is published: no copy of it is left, and the run
    // stops in the second pass.
    EXPECT_EQ(result.exit_status, 255) << read_only.input;
    EXPECT_EQ(read_file(run_dir_ / read_only.input), read_only.original);
    if (read_only.output() != read_only.input) {
      EXPECT_FALSE(fs::exists(run_dir_ / read_only.output())) << read_only.input;
    }
    chmod((run_dir_ / read_only.input).c_str(), 0644);
    EXPECT_EQ(findings_of_rerun(), "") << read_only.input;
  }
}

TEST_F(DiskFaults, FileSizeLimitIsADiskFull) {
  for (long limit : {0L, 1L, 13L, 16L, 40L, 45L, 60L, 70L, 100L, 4096L}) {
    fresh_inbound();
    RunOptions options;
    options.file_size_limit = limit;
    RunResult result = run(options);
    EXPECT_EQ(findings(result), "") << "limit " << limit << "\n" << result.out;
    EXPECT_EQ(findings_of_rerun(), "") << "limit " << limit;
  }
}

TEST_F(DiskFaults, ListingCutShortNamesNoOtherFile) {
  // With room for 19 bytes the listing would end in "PSB.T", the name of a file that is no
  // ticket; it must not be taken for one (converted, its NUL dropped, and deleted).
  expected_.tickets = {{"PSAAAAAA.TIC", crlf({"Area X"}), crlf({"Area X"}), false},
                       {"PSB.TIC", crlf({"Area Y"}), crlf({"Area Y"}), false}};
  expected_.fixed["PSB.T"] = std::string("keep\0me\r\nRELEASE notes\r\n", 23);
  fresh_inbound();
  RunOptions options;
  options.file_size_limit = 19;
  RunResult result = run(options);
  EXPECT_EQ(findings(result), "") << result.out;
  EXPECT_FALSE(fs::exists(run_dir_ / "PCPSB.T"));
}

}  // namespace
}  // namespace veldrano::testing
