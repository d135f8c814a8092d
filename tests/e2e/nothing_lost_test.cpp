// No ticket is lost to ordinary names and ordinary timing on a Linux inbound: two inputs of one
// output name, names that fold to one DOS name, hard links, a stale listing, a mailer delivering
// while a ticket is converted, a second run waiting for the lock, a kill or a break at the worst
// moment, and a standard output nobody reads.
//
// Most inbounds here have no mapping file: its failed open takes the one routing, so the failure
// a case is about ends the run with its own stop report and the files show what it left.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <thread>

#include "e2e/e2e_support.hpp"
#include "e2e/ticket_rule.hpp"

namespace veldrano::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using Files = std::map<std::string, std::string>;

// A mapping whose keyword no ticket holds.
constexpr const char* kMapping = "NOWHERE,Area PC-NOWHERE\r\n";

// A ticket with `area` as line 2 and a RELEASE line its converted copy drops.
struct Ticket {
  std::string original, converted;
};

Ticket ticket(const std::string& area, const std::string& tag, int desc_lines = 1) {
  std::vector<std::string> lines = {"File " + tag + ".ZIP", area, "Release 2024-01-01"};
  for (int i = 0; i < desc_lines; ++i)
    lines.push_back("Desc " + tag + " line " + std::to_string(i));
  std::vector<std::string> kept = lines;
  kept.erase(kept.begin() + 2);
  return {crlf(lines), crlf(kept)};
}

// The message of the stop report that ended a run, or "" when it ended otherwise.
std::string stop_message(const RunResult& result) {
  static const std::regex report(
      "\r\n([^\r\n]+) in line (No line number in |200 of )module VELDRANO at address "
      "[0-9A-F]{4}:[0-9A-F]{4}\r\n$");
  std::smatch match;
  if (result.exit_status != 255 || !std::regex_search(result.out, match, report)) return "";
  return match[1];
}

// Polls `done` every 10 ms until it holds or `bound` has passed.
template <typename Condition>
bool within(milliseconds bound, Condition done) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return true;
}

// The directory lock a run takes (on its lock file), taken here at once as another run would
// hold it.
class DirectoryLock {
 public:
  explicit DirectoryLock(const fs::path& dir)
      : fd_(::open((dir / ".veldrano.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    ::flock(fd_, LOCK_EX);
  }
  ~DirectoryLock() { ::close(fd_); }
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

  bool try_take() { return ::flock(fd_, LOCK_EX | LOCK_NB) == 0; }
  void release() { ::flock(fd_, LOCK_UN); }

 private:
  int fd_;
};

// Waits until the started process runs veldrano itself, then lets it install its handlers.
bool started(const Process& process) {
  const fs::path exe = "/proc/" + std::to_string(process.pid()) + "/exe";
  const fs::path binary = fs::canonical(VELDRANO_BINARY);
  bool running = within(milliseconds(10'000), [&] {
    std::error_code ignored;
    return fs::read_symlink(exe, ignored) == binary;
  });
  std::this_thread::sleep_for(milliseconds(300));
  return running;
}

class NothingLost : public Inbound {
 protected:
  NothingLost() { fs::create_directory(outside_); }
  ~NothingLost() override { fs::remove_all(outside_); }

  void clear() {
    for (const auto& entry : fs::directory_iterator(dir_.path())) fs::remove_all(entry.path());
  }
  void put_all(const Files& files) {
    for (const auto& [name, bytes] : files) put(name, bytes);
  }
  // A file outside the inbound (on the same file system).
  fs::path outside(const std::string& name, const std::string& bytes) {
    write_file(outside_ / name, bytes);
    return outside_ / name;
  }
  RunResult run_interfered(const std::string& action, const std::string& ticket_name,
                           const fs::path& source = {}) {
    RunOptions options;
    options.preload = {INTERFERE_LIBRARY};
    // A sanitizer runtime would refuse to start behind the preloaded library.
    options.env = {{"ASAN_OPTIONS", "verify_asan_link_order=0"},
                   {"INTERFERE_ACTION", action},
                   {"INTERFERE_TICKET", ticket_name},
                   {"INTERFERE_SOURCE", source.string()}};
    return run(options);
  }
  // An executable shell script outside the inbound standing in for the command interpreter.
  RunResult run_with_interpreter(const std::string& body) {
    fs::path script = outside("interp.sh", "#!/bin/sh\n" + body);
    ::chmod(script.c_str(), 0755);
    RunOptions options;
    options.env["COMSPEC"] = script.string();
    return run(options);
  }

  fs::path outside_ = dir_.path().parent_path() / (dir_.path().filename().string() + "-outside");
};

// Case 1: the second input of one output name fails with 58 and stays; the first one's copy
// stays as it was.
TEST_F(NothingLost, SecondInputOfOneOutputNameDoesNotReplaceTheFirstCopy) {
  const std::vector<std::pair<std::string, std::string>> pairs = {{"PS1234.TIC", "PSPS1234.TIC"},
                                                                  {"PSABCDE.TIC", "PSSABCDE.TIC"}};
  for (const auto& [first, second] : pairs) {
    clear();
    Ticket a = ticket("Area PC-X", "A"), b = ticket("Area PC-X", "B");
    put_all({{first, a.original}, {second, b.original}});
    RunResult result = run();
    EXPECT_EQ(stop_message(result), "File already exists") << first << "\n" << result.out;
    EXPECT_EQ(tickets(dir_.path()),
              (Files{{"PC" + second.substr(2), a.converted}, {second, b.original}}))
        << first;
  }
}

// Case 1, from an earlier run: a copy the next stage has not taken yet is not replaced by other
// bytes; the same bytes (a rerun after a crash) are.
TEST_F(NothingLost, OutputNameLeftByAnEarlierRunIsReplacedOnlyByTheSameBytes) {
  Ticket news = ticket("Area PC-X", "NEWS"), older = ticket("Area PC-X", "OLDER");
  put_all({{"PSNEWS01.TIC", news.original}, {"PCNEWS01.TIC", older.converted}});
  RunResult result = run();
  EXPECT_EQ(stop_message(result), "File already exists") << result.out;
  EXPECT_EQ(tickets(dir_.path()),
            (Files{{"PSNEWS01.TIC", news.original}, {"PCNEWS01.TIC", older.converted}}));

  put_all({{"PSNEWS01.TIC", news.original}, {"PCNEWS01.TIC", news.converted}});
  result = run();
  EXPECT_EQ(result.exit_status, 0) << result.out;
  EXPECT_EQ(result.out, announcement("PSNEWS01.TIC"));
  EXPECT_EQ(tickets(dir_.path()), (Files{{"PCNEWS01.TIC", news.converted}}));
}

// Case 2: of two real names folding to one DOS name, the upper-case one is converted and put
// back by one rename; the other stays hidden for the run and is never converted over it.
TEST_F(NothingLost, NamesFoldingToOneDosNameAreBothKept) {
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"PSA.TIC", "psa.tic"}, {"PSNEWS01.TIC", "psnews01.tick"}};
  for (const auto& [shown, hidden] : pairs) {
    clear();
    Ticket a = ticket("Area PC-DISTR", "A"), b = ticket("Area PC-DISTR", "B");
    put_all({{"veldrano.dat", kMapping}, {shown, a.original}, {hidden, b.original}});
    RunResult result = run();
    EXPECT_EQ(result.exit_status, 0) << shown << "\n" << result.out;
    EXPECT_EQ(result.out, announcement(shown));
    EXPECT_EQ(tickets(dir_.path()), (Files{{shown, a.converted}, {hidden, b.original}})) << shown;
  }
}

// Case 2, with a later failure: the walk of the listing after it finds PSA.TIC gone (53), not
// the hidden psa.tic.
TEST_F(NothingLost, HiddenNameStaysHiddenWhenTheListingIsWalkedAgain) {
  Ticket a = ticket("Area PC-X", "A"), b = ticket("Area PC-X", "B");
  const std::string too_long = ticket("Area PC-X", "LONG", 400).original;  // 9 when read
  put_all({{"veldrano.dat", kMapping},
           {"PSA.TIC", a.original},
           {"psa.tic", b.original},
           {"PSB.TIC", too_long}});
  RunResult result = run();
  EXPECT_EQ(stop_message(result), "File not found") << result.out;
  EXPECT_EQ(tickets(dir_.path()),
            (Files{{"PCPSA.TIC", a.converted}, {"psa.tic", b.original}, {"PSB.TIC", too_long}}));
}

// Case 3: a mailer renames a new ticket into place after the old one was read: the old one's
// copy and the new ticket both stay, and the conversion fails with 70.
TEST_F(NothingLost, TicketDeliveredAfterTheReadIsNotDeleted) {
  Ticket old = ticket("Area PC-X", "OLD"), delivered = ticket("Area PC-X", "NEW");
  put("PSNEWS01.TIC", old.original);
  fs::path source = outside("incoming", delivered.original);
  RunResult result = run_interfered("deliver", "PSNEWS01.TIC", source);
  EXPECT_FALSE(fs::exists(source)) << "the delivery did not happen";
  EXPECT_EQ(stop_message(result), "Permission denied") << result.out;
  EXPECT_EQ(tickets(dir_.path()),
            (Files{{"PCNEWS01.TIC", old.converted}, {"PSNEWS01.TIC", delivered.original}}));
}

// Whether a file of the directory holds these bytes, under whatever name.
bool holds(const Files& files, const std::string& bytes) {
  return std::any_of(files.begin(), files.end(),
                     [&](const auto& file) { return file.second == bytes; });
}

// Case 3 at every step: a mailer renames a new file onto the ticket's name, or onto the name of
// a copy the run replaces (a rerun's copy of the same bytes), at each moment of the run after the
// ticket was opened in turn (write opens, flushes, renames, removes): as it is, with the swap
// back after a refused check failing, with the run killed right after its first swap (and then
// run again), and where the file system cannot rename without replacing (nor link). The file
// delivered is never destroyed, and the old ticket still exists or its copy does (unless the
// delivery itself went onto the copy); a file that could not go back under its name is told in
// the log.
TEST_F(NothingLost, FileDeliveredAtAnyStepIsNeverDestroyed) {
  struct Case {
    const char* what;
    std::string input, target, area;
    bool rerun;    // the copy's name already holds the copy's bytes
    bool swapped;  // the copy is swapped in for the file under the target
  };
  const std::vector<Case> cases = {
      {"onto a ticket that is deleted", "PSNEWS01.TIC", "PSNEWS01.TIC", "Area PC-X", false, false},
      {"onto a ticket that is put back", "PSBACK01.TIC", "PSBACK01.TIC", "Area PC-DISTR", false,
       true},
      {"onto a rerun's copy", "PSNEWS01.TIC", "PCNEWS01.TIC", "Area PC-X", true, true},
  };
  struct Condition {
    const char* what;
    Files inject;  // the fault shim's settings; none without it
    bool killed;   // the run is killed, and run again
    bool unhides;  // a delivery swapped out under a hidden name then comes back under a free one
  };
  const std::vector<Condition> conditions = {
      {"", {}, false, false},
      {", the swap back failing",
       {{"INJECT_CALL", "renameat2_exchange"}, {"INJECT_N", "2"}, {"INJECT_ERRNO", "EIO"}},
       false,
       true},
      {", killed after the swap",
       {{"INJECT_CALL", "renameat2_exchange"}, {"INJECT_N", "1"}, {"INJECT_KILL", "1"}},
       true,
       true},
      {", no rename without replacing",
       {{"INJECT_ALWAYS", "renameat2_noreplace:EINVAL"}},
       false,
       false},
      {", no rename without replacing nor link",
       {{"INJECT_ALWAYS", "renameat2_noreplace:EINVAL,link:EPERM"}},
       false,
       false},
  };
  for (const Case& c : cases) {
    for (const Condition& condition : conditions) {
      const std::string output = "PC" + c.input.substr(2);
      Ticket old = ticket(c.area, "OLD"), delivered = ticket("Area PC-X", "NEW");
      int unhidden = 0;
      for (int at = 1;; ++at) {
        SCOPED_TRACE(std::string(c.what) + condition.what + ", moment " + std::to_string(at));
        clear();
        put_all({{"veldrano.dat", kMapping}, {c.input, old.original}});
        if (c.rerun) put(output, old.converted);
        fs::path source = outside("incoming", delivered.original);
        RunOptions options;
        options.preload = {INTERFERE_LIBRARY};
        if (!condition.inject.empty()) options.preload.push_back(INJECT_LIBRARY);
        options.args = {"--log", "-"};
        options.env = {{"ASAN_OPTIONS", "verify_asan_link_order=0"},
                       {"INTERFERE_ACTION", "deliver"},
                       {"INTERFERE_TICKET", c.input},
                       {"INTERFERE_TARGET", c.target},
                       {"INTERFERE_AT", std::to_string(at)},
                       {"INTERFERE_SOURCE", source.string()}};
        options.env.insert(condition.inject.begin(), condition.inject.end());
        RunResult result = run(options);
        if (fs::exists(source)) break;  // no moment this late
        const bool killed = result.exit_status == 128 + SIGKILL;
        EXPECT_TRUE(condition.killed || !killed) << result.out << result.err;
        std::string log = result.err;
        if (killed) {
          RunOptions rerun;
          rerun.args = {"--log", "-"};
          log = run(rerun).err;
        }
        Files left = tickets(dir_.path());
        EXPECT_TRUE(holds(left, delivered.original) || holds(left, delivered.converted))
            << "the delivered file is gone\n"
            << result.out << log;
        const bool old_kept = holds(left, old.original) || holds(left, old.converted);
        // A file renamed onto the name that holds the old ticket's copy replaces that copy: the
        // mailer's own doing.
        const std::string copy_name = c.area == "Area PC-DISTR" ? c.input : output;
        EXPECT_TRUE(old_kept || c.target == copy_name) << "the old ticket and its copy are gone\n"
                                                       << result.out << log;
        // The delivery under a free name beside its own, and the log saying so.
        const bool beside = left[c.target] != delivered.original &&
                            left["PC" + c.target.substr(2)] != delivered.converted;
        const std::string told = killed ? " holds another file)" : " and could not go back: it is ";
        if (beside) {
          EXPECT_NE(log.find(told), std::string::npos) << log;
        }
        unhidden += beside;
        ASSERT_LT(at, 100) << "the sweep does not end";
      }
      // The sweep reaches the moment between the check and the swap, where it matters.
      EXPECT_EQ(unhidden > 0, condition.unhides && c.swapped) << c.what << condition.what;
    }
  }
}

// A FIFO swapped in under a ticket's name between the run's look at it and its open: the open
// does not wait for a writer that never comes (the run would hold the inbound's lock for ever),
// and the name is refused as a non-file is (75).
TEST_F(NothingLost, FifoSwappedInUnderATicketDoesNotHoldTheRun) {
  Ticket other = ticket("Area PC-X", "OTHER");
  put_all(
      {{"PSFIFO01.TIC", ticket("Area PC-X", "FIFO").original}, {"PSOK0002.TIC", other.original}});
  RunOptions options;
  options.preload = {INTERFERE_LIBRARY};
  options.timeout_seconds = 10;
  options.env = {{"ASAN_OPTIONS", "verify_asan_link_order=0"},
                 {"INTERFERE_ACTION", "fifo"},
                 {"INTERFERE_TICKET", "PSFIFO01.TIC"}};
  RunResult result = run(options);
  // Refused each time the listing is walked: routed once, then the stop.
  EXPECT_EQ(stop_message(result), "Path/File access error") << result.out;
  EXPECT_EQ(tickets(dir_.path()), (Files{{"PSOK0002.TIC", other.original}}));
  struct stat status {};
  EXPECT_EQ(::lstat(path("PSFIFO01.TIC").c_str(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode));
}

// Case 3: a ticket rewritten in place while it is read stays as rewritten, and no copy of mixed
// old and new lines is left; the conversion fails with 70.
TEST_F(NothingLost, TicketRewrittenWhileReadStaysAndLeavesNoMixedCopy) {
  // Longer than one 512-byte read, so the rest is read from the new content.
  Ticket old = ticket("Area PC-X", "OLD", 40), rewritten = ticket("Area PC-X", "NEW", 60);
  put("PSNEWS01.TIC", old.original);
  fs::path source = outside("rewritten", rewritten.original);
  RunResult result = run_interfered("rewrite", "PSNEWS01.TIC", source);
  EXPECT_EQ(stop_message(result), "Permission denied") << result.out;
  EXPECT_EQ(tickets(dir_.path()), (Files{{"PSNEWS01.TIC", rewritten.original}}));
}

// Case 4: an output name that is a hard link to a file outside the inbound: other bytes are not
// replaced (58), the same bytes are replaced without writing into the linked file.
TEST_F(NothingLost, OutputNameLinkedOutsideIsNeverWrittenInto) {
  Ticket news = ticket("Area PC-X", "NEWS");
  const std::string other = "Someone else's file\r\n";
  for (const std::string& linked : {other, news.converted}) {
    clear();
    put("PSNEWS01.TIC", news.original);
    fs::path elsewhere = outside("elsewhere", linked);
    const timespec long_ago[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    ::utimensat(AT_FDCWD, elsewhere.c_str(), long_ago, 0);
    fs::create_hard_link(elsewhere, path("PCNEWS01.TIC"));
    RunResult result = run();
    EXPECT_EQ(read_file(elsewhere), linked);
    struct stat after {};
    ::stat(elsewhere.c_str(), &after);
    EXPECT_EQ(after.st_mtim.tv_sec, 1'000'000'000) << "written into";
    if (linked == other) {
      EXPECT_EQ(stop_message(result), "File already exists") << result.out;
      EXPECT_EQ(tickets(dir_.path()),
                (Files{{"PSNEWS01.TIC", news.original}, {"PCNEWS01.TIC", other}}));
    } else {
      EXPECT_EQ(result.exit_status, 0) << result.out;
      EXPECT_EQ(tickets(dir_.path()), (Files{{"PCNEWS01.TIC", news.converted}}));
    }
  }
}

// Case 4: a listing name linked to a ticket: the listing replaces the name, not the ticket.
TEST_F(NothingLost, ListingLinkedToATicketLeavesTheTicket) {
  Ticket a = ticket("Area PC-X", "A");
  put_all({{"veldrano.dat", kMapping}, {"PSA.TIC", a.original}});
  fs::create_hard_link(path("PSA.TIC"), path("TICINFO.DAT"));
  RunResult result = run();
  EXPECT_EQ(result.exit_status, 0) << result.out;
  EXPECT_EQ(result.out, announcement("PSA.TIC"));
  EXPECT_EQ(tickets(dir_.path()), (Files{{"PCPSA.TIC", a.converted}}));
  EXPECT_EQ(read_file(path("TICINFO.DAT")), "PSA.TIC\r\n");
}

// Case 4: an output name linked to another ticket holds other bytes: 58, and both tickets stay.
TEST_F(NothingLost, OutputNameLinkedToAnotherTicketLeavesIt) {
  Ticket a = ticket("Area PC-X", "A"), b = ticket("Area PC-X", "B");
  put_all({{"PSA.TIC", a.original}, {"PSB.TIC", b.original}});
  fs::create_hard_link(path("PSB.TIC"), path("PCPSA.TIC"));
  RunResult result = run();
  EXPECT_EQ(stop_message(result), "File already exists") << result.out;
  EXPECT_EQ(tickets(dir_.path()),
            (Files{{"PSA.TIC", a.original}, {"PSB.TIC", b.original}, {"PCPSA.TIC", b.original}}));
}

// Case 4: an input linked as its own output name, under a file-size limit its copy exceeds:
// neither name is cut. The copy fails at the limit (61), or before it is written when the link
// is taken for the input itself (58).
TEST_F(NothingLost, InputLinkedAsItsOwnOutputIsNotCutByAFailedCopy) {
  // No RELEASE line: the copy has the input's bytes, so only the limit stops it.
  const std::string news = crlf(std::vector<std::string>(30, "Desc a line of the ticket"));
  put("PSNEWS01.TIC", news);
  fs::create_hard_link(path("PSNEWS01.TIC"), path("PCNEWS01.TIC"));
  RunOptions options;
  options.file_size_limit = 512;
  RunResult result = run(options);
  const std::string message = stop_message(result);
  EXPECT_TRUE(message == "Disk full" || message == "File already exists") << result.out;
  EXPECT_EQ(tickets(dir_.path()), (Files{{"PSNEWS01.TIC", news}, {"PCNEWS01.TIC", news}}));
}

// Case 5: SIGUSR1 and SIGUSR2 (each twice, so that echo and pause end as they began) do not end
// the wait for the lock: nothing is listed or converted until the other run lets go.
TEST_F(NothingLost, LockWaitGoesOnThroughSignals) {
  Ticket a = ticket("Area PC-X", "A");
  put_all({{"veldrano.dat", kMapping}, {"PSA.TIC", a.original}});
  DirectoryLock other_run(dir_.path());
  Process process(dir_.path().string(), {});
  ASSERT_TRUE(started(process));
  for (int signal_number : {SIGUSR1, SIGUSR1, SIGUSR2, SIGUSR2}) {
    process.signal(signal_number);
    std::this_thread::sleep_for(milliseconds(100));
  }
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(folder(dir_.path()), (Files{{"veldrano.dat", kMapping}, {"PSA.TIC", a.original}}))
      << "the run went on while the lock was held";
  other_run.release();
  RunResult result = process.wait();
  EXPECT_EQ(result.exit_status, 0) << result.out;
  EXPECT_EQ(result.out, announcement("PSA.TIC"));
  EXPECT_EQ(tickets(dir_.path()), (Files{{"PCPSA.TIC", a.converted}}));
}

// Case 5: a break while waiting for the lock ends the run with its break ending, nothing touched.
TEST_F(NothingLost, BreakWhileWaitingForTheLockEndsTheRun) {
  Ticket a = ticket("Area PC-X", "A");
  const Files before = {{"veldrano.dat", kMapping}, {"PSA.TIC", a.original}};
  put_all(before);
  DirectoryLock other_run(dir_.path());
  Process process(dir_.path().string(), {});
  ASSERT_TRUE(started(process));
  process.signal(SIGTERM);
  RunResult result = process.wait();
  EXPECT_EQ(result.exit_status, 0) << result.out;
  EXPECT_EQ(result.out, "*Break*");
  EXPECT_EQ(folder(dir_.path()), before);
}

// Case 6: a listing the listing command did not write (it could not, or wrote nothing) counts as
// missing: a stop report "File not found" before any ticket is touched.
TEST_F(NothingLost, StaleListingIsNotWalked) {
  Ticket a = ticket("Area PC-X", "A"), listed = ticket("Area PC-X", "LISTED");
  const Files before = {{"veldrano.dat", kMapping},
                        {"TICINFO.DAT", "PCABCDEF.TIC\r\nveldrano.dat\r\n"},
                        {"PCABCDEF.TIC", listed.original},
                        {"PSA.TIC", a.original}};
  for (bool read_only : {true, false}) {
    clear();
    put_all(before);
    RunResult result;
    if (read_only) {
      ::chmod(path("TICINFO.DAT").c_str(), 0444);
      result = run();
    } else {
      result = run_with_interpreter("exit 0\n");
    }
    EXPECT_EQ(stop_message(result), "File not found") << read_only << "\n" << result.out;
    EXPECT_TRUE(well_formed_output(result.out, result.exit_status)) << result.out;
    EXPECT_EQ(result.out.find(">-----> Processing"), std::string::npos) << result.out;
    EXPECT_EQ(folder(dir_.path()), before) << read_only;
  }
}

// Case 6: a listed name whose output name is itself is not converted onto itself (58).
TEST_F(NothingLost, ListedNameThatIsItsOwnOutputNameStays) {
  Ticket listed = ticket("Area PC-X", "LISTED");
  put_all({{"veldrano.dat", kMapping}, {"PCABCDEF.TIC", listed.original}});
  RunResult result = run_with_interpreter("printf 'PCABCDEF.TIC\\r\\n' > TICINFO.DAT\n");
  EXPECT_EQ(stop_message(result), "File already exists") << result.out;
  EXPECT_EQ(tickets(dir_.path()), (Files{{"PCABCDEF.TIC", listed.original}}));
}

// Case 7: killed while the copy is written, the run leaves no partial PC*.TIC under its final
// name; the next run removes what the killed one left (and only that) and converts the ticket.
TEST_F(NothingLost, KilledWhileTheCopyIsWrittenLeavesNoPartialCopy) {
  Ticket news = ticket("Area PC-X", "NEWS", 40);  // a copy of several writes
  const std::string mailers_own = "a mailer's file in the making\r\n";
  put_all({{"veldrano.dat", kMapping}, {"PSNEWS01.TIC", news.original}, {".mailer", mailers_own}});
  Expected expected{{{"PSNEWS01.TIC", news.original, news.converted, false}},
                    {{"veldrano.dat", kMapping}, {".mailer", mailers_own}}};
  RunResult killed = run_interfered("kill", "PSNEWS01.TIC");
  EXPECT_EQ(killed.exit_status, 128 + SIGKILL) << killed.out;
  EXPECT_EQ(rule_breaches(dir_.path(), expected, Ending::kKilled), "");
  EXPECT_EQ(read_file(path("PSNEWS01.TIC")), news.original);

  RunResult rerun = run();
  EXPECT_EQ(rerun.exit_status, 0) << rerun.out;
  EXPECT_EQ(tickets(dir_.path()),
            (Files{{"PCNEWS01.TIC", news.converted}, {".mailer", mailers_own}}));
}

// Case 7: a run whose standard output is a full pipe, blocked writing with a copy open, ends with
// its break ending within a second of SIGTERM, and the ticket is intact or converted.
TEST_F(NothingLost, BreakEndsARunBlockedOnAFullPipe) {
  Ticket news = ticket("Area PC-X", "NEWS");
  put_all({{"veldrano.dat", kMapping}, {"PSNEWS01.TIC", news.original}});
  DirectoryLock lock(dir_.path());
  Process process(dir_.path().string(), {});
  ASSERT_TRUE(started(process));
  // Fill the run's standard output through a descriptor of our own, which alone is non-blocking.
  int pipe_end = ::open(("/proc/" + std::to_string(process.pid()) + "/fd/1").c_str(),
                        O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(pipe_end, 0);
  const std::string filler(4096, '.');
  while (::write(pipe_end, filler.data(), filler.size()) > 0) {
  }
  ::close(pipe_end);
  lock.release();
  std::this_thread::sleep_for(milliseconds(500));
  ASSERT_FALSE(lock.try_take()) << "the run did not block on its standard output";

  process.signal(SIGTERM);
  EXPECT_TRUE(within(milliseconds(1000), [&] { return lock.try_take(); }))
      << "no break ending within a second";
  lock.release();
  RunResult result = process.wait();
  EXPECT_EQ(result.exit_status, 0);
  Expected expected{{{"PSNEWS01.TIC", news.original, news.converted, false}},
                    {{"veldrano.dat", kMapping}}};
  EXPECT_EQ(rule_breaches(dir_.path(), expected, Ending::kOwn), "");
}

// Case 8: a break right after the put-back's first step leaves the ticket under its own name,
// converted, and no PC*.TIC.
TEST_F(NothingLost, BreakAtThePutBackLeavesTheTicketUnderItsName) {
  Ticket news = ticket("Area PC-DISTR", "NEWS");
  put_all({{"veldrano.dat", kMapping}, {"PSNEWS01.TIC", news.original}});
  RunResult result = run_interfered("break", "PSNEWS01.TIC");
  EXPECT_EQ(result.exit_status, 0) << result.out;
  EXPECT_TRUE(result.out.ends_with("*Break*")) << result.out;
  EXPECT_EQ(tickets(dir_.path()), (Files{{"PSNEWS01.TIC", news.converted}}));
}

}  // namespace
}  // namespace veldrano::testing
