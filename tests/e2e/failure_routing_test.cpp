// Where failures go on the built program: routed once after arming, a stop report otherwise;
// break requests and pauses by signal.

#include <signal.h>
#include <sys/stat.h>

#include <functional>
#include <regex>
#include <thread>

#include "e2e/e2e_support.hpp"

namespace veldrano::testing {
namespace {

// The stop report for a message, with any location.
std::regex report(const std::string& message, const std::string& label = "No line number in ") {
  // The message and label enter the pattern unescaped, so they must hold no regex metacharacters.
  // Callers match with regex_match, so the report has to be the whole output: an announcement
  // before it fails the test.
  return std::regex("\r\n" + message + " in line " + label +
                    "module VELDRANO at address [0-9A-F]{4}:[0-9A-F]{4}\r\n");
}

class Failures : public Inbound {
 protected:
  // An executable shell script standing in for the command interpreter.
  std::string interpreter(const std::string& body) {
    // The script lies in the inbound itself, under a name that the PS*.tic listing does not cover.
    put("interp.sh", "#!/bin/sh\n" + body);
    chmod(path("interp.sh").c_str(), 0755);
    return path("interp.sh");
  }
  RunResult run_with_comspec(const std::string& comspec) {
    RunOptions options;
    options.env["COMSPEC"] = comspec;
    return run(options);
  }
};

TEST_F(Failures, BeforeArmingStopsWithAReport) {
  put("veldrano.dat", "");
  put("PSA.TIC", crlf({"a"}));
  RunResult result = run_with_comspec(path("no-such-interpreter"));
  EXPECT_EQ(result.exit_status, 255);
  EXPECT_TRUE(std::regex_match(result.out, report("Illegal function call"))) << result.out;
  EXPECT_EQ(read_file(path("PSA.TIC")), crlf({"a"}));
}

TEST_F(Failures, InterpreterGetsSlashCAndTheCommand) {
  put("veldrano.dat", "");
  // The script ignores the redirection in its second argument, so it must create TICINFO.DAT
  // itself. Without that empty listing the run would end in "File not found", as the next test
  // shows, and not with status 0.
  std::string comspec = interpreter("printf '%s|%s' \"$1\" \"$2\" > args.txt\n: > TICINFO.DAT\n");
  RunResult result = run_with_comspec(comspec);
  EXPECT_EQ(result.exit_status, 0) << result.out;
  EXPECT_EQ(read_file(path("args.txt")), "/C|DIR/b PS*.tic > TICINFO.DAT");
}

// What cron mails and the journal keeps: one line on standard error for each failure routed or
// stopping the run, a missing veldrano.dat among them, with what to do about it.
TEST_F(Failures, StandardErrorTellsEachFailureAndItsFix) {
  put("PSA.TIC", crlf({"File A", "Area X"}));
  std::string long_ticket;
  for (int line = 0; line < 401; ++line) long_ticket += "Desc\r\n";
  put("PSB.TIC", long_ticket);
  RunResult result = run();
  EXPECT_EQ(result.exit_status, 255);
  EXPECT_EQ(result.err,
            "veldrano: failure 53 \"File not found\" on VELDRANO.DAT (No such file or directory): "
            "routed, the run goes on; no area line is rewritten in this run: put veldrano.dat, one "
            "keyword,replacement line per line, in the inbound\n"
            "veldrano: failure 9 \"Subscript out of range\" on PSB.TIC: stops the run; the run "
            "reads at most 400 lines of a ticket: have the sender split it, or move it out of the "
            "inbound\n");
  EXPECT_NE(result.out.find("\r\nSubscript out of range in line"), std::string::npos) << result.out;
}

// Where the system's errno is known, the fix is the errno's: the same number has other causes
// (70 is also a ticket replaced while it was read, whose fix is to wait for the next run).
TEST_F(Failures, StandardErrorAndExplainTellTheFixOfTheErrno) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string always;  // the file calls that fail, with their errno
    std::string says;    // on standard error for a run, on standard output for --explain
  };
  const std::vector<Case> cases = {
      {"a run whose flushes meet a read-only file system",
       {},
       "fsync:EROFS,fdatasync:EROFS",
       "veldrano: failure 70 \"Permission denied\" on PCPSA.TIC (Read-only file system): routed, "
       "the run goes on; PCPSA.TIC is on a file system mounted read-only: remount it read-write"},
      {"--explain of a ticket on a failing disk",
       {"--explain", "PSA.TIC"},
       "read:EIO",
       "The run would fail on this ticket at its open with \"Device I/O error\" (57): PSA.TIC "
       "could not be read or written: the disk or device failed: check the disk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put("veldrano.dat", "FOO,Area PC-FOO\r\n");
    put("PSA.TIC", crlf({"File A", "Area PC-DISTR", "x", "y", "Desc FOO"}));
    RunOptions options;
    options.args = c.args;
    options.preload = {INJECT_LIBRARY};
    options.env = {{"INJECT_ALWAYS", c.always}, {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
    RunResult result = run(options);
    const std::string& told = c.args.empty() ? result.err : result.out;
    EXPECT_NE(told.find(c.says), std::string::npos) << told;
    EXPECT_EQ(told.find("the next run converts it"), std::string::npos) << told;
  }
}

TEST_F(Failures, SecondFailureReportsItsOwnMessage) {
  // The empty mapping file matters: if it were missing, the loading's failure would use up the one
  // routing and the listing's open would stop the run the first time.
  put("veldrano.dat", "");
  // No listing: the open at step 7 fails (routed), and again after the recovery point.
  RunResult result = run_with_comspec(interpreter("exit 0\n"));
  EXPECT_EQ(result.exit_status, 255);
  EXPECT_TRUE(std::regex_match(result.out, report("File not found"))) << result.out;
}

TEST_F(Failures, BlankListingLineIsABadFileName) {
  put("veldrano.dat", "");
  RunResult result = run_with_comspec(interpreter("printf '\\r\\n' > TICINFO.DAT\n"));
  EXPECT_EQ(result.exit_status, 255);
  EXPECT_TRUE(std::regex_match(result.out, report("Bad file name or number"))) << result.out;
}

TEST_F(Failures, RoutedFailureEndsNormallyWithNothingWritten) {
  // The second record has no comma and makes the loading fail, but the FOO record before it stays
  // in force, so the ticket's area line is still rewritten.
  put("veldrano.dat", "FOO,Area PC-FOO\r\nodd field\r\n");
  put("PSA.TIC", crlf({"Area PC-DISTR", "x", "y", "z", "File FOO"}));
  RunResult result = run();
  EXPECT_EQ(result.exit_status, 0);
  // Exact equality shows that the routed failure itself prints nothing.
  EXPECT_EQ(result.out, announcement("PSA.TIC"));
  // PSA.TIC has 7 characters, fewer than ten, so the whole name follows PC.
  EXPECT_EQ(read_file(path("PCPSA.TIC")), crlf({"Area PC-FOO", "x", "y", "z", "File FOO"}));
}

class Signals : public Failures {
 protected:
  // Counting from 100000 keeps every number at six digits, so names have equal length and sort in
  // number order.
  void many_tickets(int count) {
    put("veldrano.dat", "FOO,Area PC-FOO\r\n");
    for (int i = 0; i < count; ++i) {
      put("PS" + std::to_string(100000 + i) + ".TIC",
          crlf({"Area PC-DISTR", "x", "y", "z", "File FOO" + std::to_string(i)}));
    }
  }
  // Every ticket is untouched or completely converted (or both, when the break came between
  // the copy's close and the input's delete).
  void expect_nothing_lost(int count) {
    auto files = tickets(dir_.path());
    for (int i = 0; i < count; ++i) {
      std::string n = std::to_string(100000 + i);
      // PS100000.TIC has 12 characters; its last ten, 100000.TIC, follow PC and give PC100000.TIC.
      std::string input = "PS" + n + ".TIC", output = "PC" + n + ".TIC";
      bool has_input = files.count(input), has_output = files.count(output);
      EXPECT_TRUE(has_input || has_output) << n;
      std::string body = "File FOO" + std::to_string(i);
      // The flags are taken before the map is indexed, since operator[] would add an empty entry
      // for a missing name.
      if (has_input) {
        EXPECT_EQ(files[input], crlf({"Area PC-DISTR", "x", "y", "z", body})) << n;
      }
      if (has_output) {
        EXPECT_EQ(files[output], crlf({"Area PC-FOO", "x", "y", "z", body})) << n;
      }
    }
  }
};

TEST_F(Signals, BreakRequestStopsWithBreakAndStatusZero) {
  constexpr int kTickets = 400;
  many_tickets(kTickets);
  // All three signals work on the same directory, each run taking up what the last one left.
  // kTickets must therefore be large enough that tickets still remain for the third run, or the
  // wait for an announcement fails.
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    Process process(dir_.path().string(), {});
    ASSERT_TRUE(process.wait_for_output(">-----> Processing"));
    process.signal(signal_number);
    RunResult result = process.wait();
    EXPECT_EQ(result.exit_status, 0) << signal_number;
    // "*Break*" is seven characters long and must be the very last output, with no line end after
    // it.
    EXPECT_EQ(result.out.substr(result.out.size() - 7), "*Break*") << result.out;
    expect_nothing_lost(kTickets);
  }
}

// Under nohup a hangup is ignored from the start, and stays so: the run is not broken.
TEST_F(Signals, ASignalIgnoredAtTheStartStaysIgnored) {
  constexpr int kTickets = 3000;
  many_tickets(kTickets);
  RunOptions options;
  options.ignored_signals = {SIGHUP};
  Process process(dir_.path().string(), options);
  ASSERT_TRUE(process.wait_for_output(">-----> Processing"));
  process.signal(SIGHUP);
  RunResult result = process.wait();
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out.find("*Break*"), std::string::npos);
  for (const auto& [name, bytes] : tickets(dir_.path())) EXPECT_EQ(name.substr(0, 2), "PC");
  expect_nothing_lost(kTickets);
}

// A break request once the run's work is done, as the log's end line tells, finds only the end
// state: the run ends with its own exit status, never killed by the signal.
TEST_F(Signals, ABreakAfterTheWorkFindsTheEndState) {
  namespace fs = std::filesystem;
  const fs::path log = dir_.path().parent_path() / (dir_.path().filename().string() + ".log");
  for (int round = 0; round < 100; ++round) {
    put("PSEND" + std::to_string(round % 10) + ".TIC", crlf({"File A", "Area X"}));
    fs::remove(log);
    RunOptions options;
    options.args = {"--log", log.string()};
    Process process(dir_.path().string(), options);
    while (!fs::exists(log) || read_file(log).find(" end: ") == std::string::npos)
      std::this_thread::yield();
    for (int signal = 0; signal < 20; ++signal) {
      process.signal(SIGINT);
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    EXPECT_EQ(process.wait().exit_status, 0) << "round " << round;
  }
  fs::remove(log);
}

// A reader that stops reading standard output stops the run, but holds no finished copy back:
// while the run waits for room, every copy it finished is published and its input gone, and a
// break still ends the wait.
TEST_F(Signals, AStalledReaderHoldsNoCopyBack) {
  constexpr int kTickets = 3000;
  many_tickets(kTickets);
  Process process(dir_.path().string(), {});
  ASSERT_TRUE(process.wait_for_output(">-----> Processing"));
  // Nothing more is read: the pipe fills, and the run stands still in a write, longer than a
  // group may wait.
  auto count = [&](const char* prefix, const char* suffix) {
    std::size_t found = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      const std::string name = entry.path().filename().string();
      found += name.starts_with(prefix) && name.ends_with(suffix);
    }
    return found;
  };
  std::size_t converted = 0;
  for (std::size_t before = kTickets + 1; converted != before;) {
    before = converted;
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    converted = count("PC", ".TIC");
  }
  // The copy being written when its announcement found no room is the only draft.
  EXPECT_LE(count(".veldrano-", ".tmp"), 1u) << "finished copies wait with the console";
  EXPECT_GT(converted, 0u);
  EXPECT_LT(converted, static_cast<std::size_t>(kTickets)) << "the reader never held the run";
  const auto files = tickets(dir_.path());
  for (const auto& [name, bytes] : files) {
    if (name.starts_with("PC")) {
      EXPECT_EQ(files.count("PS" + name.substr(2)), 0u) << name;
    }
  }
  process.signal(SIGTERM);
  RunResult result = process.wait();
  EXPECT_EQ(result.exit_status, 0);
  expect_nothing_lost(kTickets);
}

TEST_F(Signals, BreakWhilePausedOnlyEndsThePause) {
  constexpr int kTickets = 600;
  many_tickets(kTickets);
  Process process(dir_.path().string(), {});
  ASSERT_TRUE(process.wait_for_output(">-----> Processing"));
  process.signal(SIGUSR2);  // pause
  // The first sleep gives the run time to reach its pause; only the second interval is measured.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::size_t seen = folder(dir_.path()).size();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(folder(dir_.path()).size(), seen) << "the run went on while paused";
  process.signal(SIGINT);  // ends the pause, no break
  RunResult result = process.wait();
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out.find("*Break*"), std::string::npos);
  // Exactly 600 files, all named PC in the loop below, mean that each input was converted and
  // deleted and that no temporary file remains.
  EXPECT_EQ(tickets(dir_.path()).size(), static_cast<std::size_t>(kTickets));
  expect_nothing_lost(kTickets);
  for (const auto& [name, bytes] : tickets(dir_.path())) EXPECT_EQ(name.substr(0, 2), "PC");
}

// The stop report names the place of the failing step, as it always has, whatever became of the
// code around it: the listing, a ticket's reading, its copy's close and its input's delete or
// put-back.
TEST_F(Failures, StopReportsPlaceEachStepAsBefore) {
  // The report is compared literally, address included, unlike the pattern used above. The arrange
  // functions capture the strings below by reference and run only in the loop, while those strings
  // still exist.
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string report;
    std::map<std::string, std::string> env = {};
  };
  const std::string ticket = crlf({"File A.ZIP", "Area PC-X"});
  // Area PC-DISTR without a keyword sends this ticket back to its input name, while the one above
  // gets a PC copy.
  const std::string back = crlf({"File B.ZIP", "Area PC-DISTR"});
  std::string many;
  // 300 rounds of two lines make 600, well past the 400 lines a ticket may have.
  for (int i = 0; i < 300; ++i) many += crlf({"A", "Area PC-DISTR"});
  const std::vector<Case> cases = {
      {"401 lines", [&] { put("PSHUB001.TIC", many); },
       "Subscript out of range in line No line number in module VELDRANO at address CDD4:0045"},
      {"a line too long", [&] { put("PSLONG01.TIC", std::string(40000, 'A') + "\r\n"); },
       "Illegal function call in line No line number in module VELDRANO at address CDD4:0045"},
      {"a read-only ticket",
       [&] {
         // There is no veldrano.dat here, so the loading's failure has already taken the routing
         // and the refused delete stops the run at once.
         put("PSRO0001.TIC", ticket);
         ::chmod(path("PSRO0001.TIC").c_str(), 0444);
       },
       "Path/File access error in line No line number in module VELDRANO at address CDD4:001D"},
      {"a read-only ticket put back",
       [&] {
         // The message is the same as in the case before; only the address, 001C against 001D,
         // tells the put-back from the delete.
         put("PSRO0001.TIC", back);
         ::chmod(path("PSRO0001.TIC").c_str(), 0444);
       },
       "Path/File access error in line No line number in module VELDRANO at address CDD4:001C"},
      {"a PC name holding other bytes",
       [&] {
         put("PSNEWS01.TIC", ticket);
         // These bytes must differ from the copy's, because a PC file with identical bytes would
         // be replaced without a failure.
         put("PCNEWS01.TIC", "other");
       },
       "File already exists in line No line number in module VELDRANO at address CDD4:0066"},
      {"a PC name that is a directory",
       [&] {
         put("PSNEWS01.TIC", ticket);
         std::filesystem::create_directory(path("PCNEWS01.TIC"));
       },
       "Path/File access error in line No line number in module VELDRANO at address CDD4:0051"},
      {"a ticket the first walk deleted, met again after a routed failure",
       [&] {
         put("veldrano.dat", "");  // without it the loading's failure takes the one routing
         // The first walk converts and deletes PSA, then fails on deleting PSB, which is routed.
         // The second walk starts again at PSA, now gone, and that second failure stops the run.
         put("PSA.TIC", ticket);
         put("PSB.TIC", ticket);
         ::chmod(path("PSB.TIC").c_str(), 0444);
       },
       "File not found in line No line number in module VELDRANO at address CDD4:003D"},
      {"a listing that cannot be written",
       [&] {
         // A read-only listing is reported as "File not found", not as the access error that a
         // read-only ticket gives.
         put("TICINFO.DAT", "old");
         ::chmod(path("TICINFO.DAT").c_str(), 0444);
       },
       "File not found in line No line number in module VELDRANO at address F93A:0038"},
      {"a command interpreter that does not start",
       [] {},
       "Illegal function call in line No line number in module VELDRANO at address F93A:0055",
       {{"COMSPEC", "/nonexistent"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one fixture directory, so everything goes before each one, including the
    // mapping, listing and copies of the case before, which would change where the next run fails.
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
      std::filesystem::remove_all(entry.path());
    c.arrange();
    RunOptions options;
    options.env = c.env;
    RunResult result = run(options);
    EXPECT_EQ(result.exit_status, 255);
    // Only the end is compared, since announcements may come before the report.
    EXPECT_TRUE(result.out.ends_with("\r\n" + c.report + "\r\n")) << result.out;
  }
}

}  // namespace
}  // namespace veldrano::testing
