// Other users of the inbound: one who may only read it, one who may write it and plants names for
// a root run to follow, one whose tickets hold secrets. A run never waits for a reader, never
// writes through a planted name, never widens who may read a ticket.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include "e2e/e2e_support.hpp"

namespace veldrano::testing {
namespace {

namespace fs = std::filesystem;

using Files = std::map<std::string, std::string>;

constexpr uid_t kNobody = 65534;
const std::string kTicket = crlf({"File A.ZIP", "Area PC-X", "Pw SECRET"});
const std::string kBackTicket = crlf({"File B.ZIP", "Area PC-DISTR", "Release 1", "Pw SECRET"});

class OtherUsers : public Inbound {
 protected:
  static struct stat status_of(const fs::path& file) {
    struct stat status {};
    EXPECT_EQ(::lstat(file.c_str(), &status), 0) << file;
    return status;
  }
  // The run, bounded: one that waits for another user's lock fails the test instead of hanging.
  RunResult bounded_run(std::vector<std::string> args = {}) {
    RunOptions options;
    options.args = std::move(args);
    options.timeout_seconds = 10;
    return run(options);
  }
  // The inbound's group (nobody's) may write it; its tickets are readable by all.
  void open_to_group() {
    ASSERT_EQ(::chown(dir_.path().c_str(), 0, kNobody), 0);
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0770), 0);
  }
  // A run by nobody, a member of the inbound's group.
  RunResult as_member(RunOptions options = {}) {
    options.uid = kNobody;
    options.gid = kNobody;
    options.timeout_seconds = 10;
    return run(options);
  }
};

// Everyone who may change the inbound takes the one lock on its lock file, made with the
// inbound's owner and group (0660 when the group may write the inbound); a reader's lock on the
// directory itself stops no run, and a lock file another user made is shared, never replaced.
TEST_F(OtherUsers, EveryUserOfTheInboundTakesTheOneLock) {
  const int directory = ::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(::flock(directory, LOCK_EX), 0);
  put("veldrano.dat", "");
  put("PSUSER01.TIC", kTicket);
  RunResult result = bounded_run();
  EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(tickets(dir_.path()),
            (Files{{"PCUSER01.TIC", crlf({"File A.ZIP", "Area PC-X", "Pw SECRET"})}}));
  ::close(directory);

  const fs::path lock = dir_.path() / ".veldrano.lock";
  struct stat own = status_of(lock);
  EXPECT_EQ(own.st_mode & 07777, 0600u);
  EXPECT_EQ(own.st_uid, ::geteuid());
  // A run killed while it published the lock file by a link left its draft's name on it.
  const fs::path draft = dir_.path() / ".veldrano-99999-0.tmp";
  fs::create_hard_link(lock, draft);
  EXPECT_EQ(bounded_run().exit_status, 0);
  EXPECT_FALSE(fs::exists(draft));
  EXPECT_EQ(status_of(lock).st_nlink, 1u);
  if (::geteuid() != 0) GTEST_SKIP() << "another user's runs need root";
  open_to_group();
  // The inbound's owner lets the group into its old lock file of the inbound's group.
  ASSERT_EQ(::chown(lock.c_str(), 0, kNobody), 0);
  bounded_run();
  EXPECT_EQ(status_of(lock).st_mode & 07777, 0660u);
  fs::remove(lock);
  bounded_run();
  struct stat made = status_of(lock);
  EXPECT_EQ(made.st_mode & 07777, 0660u);
  EXPECT_EQ(made.st_uid, 0u);
  EXPECT_EQ(made.st_gid, kNobody);

  // Made by a member of the group, held by another process: a root run waits for it.
  fs::remove(lock);
  ASSERT_EQ(as_member().exit_status, 0);
  made = status_of(lock);
  EXPECT_EQ(made.st_mode & 07777, 0660u);
  EXPECT_EQ(made.st_uid, kNobody);
  const int held = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  put("PSUSER02.TIC", kTicket);
  RunOptions options;
  options.timeout_seconds = 10;
  Process root_run(dir_.path().string(), options);
  EXPECT_TRUE(root_run.wait_for_error("veldrano: waiting for another run in"));
  EXPECT_TRUE(fs::exists(path("PSUSER02.TIC")));
  ::close(held);
  result = root_run.wait();
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_FALSE(fs::exists(path("PSUSER02.TIC")));
  EXPECT_EQ(status_of(lock).st_ino, made.st_ino);
  EXPECT_EQ(status_of(lock).st_uid, kNobody);
}

// A lock that cannot be taken stops the run before it touches anything: exit status 2, what is
// wrong and how to mend it on standard error, and the log's line.
TEST_F(OtherUsers, ALockThatCannotBeTakenStopsTheRunUntouched) {
  const fs::path lock = dir_.path() / ".veldrano.lock";
  const std::string path = lock.string();
  struct Case {
    const char* what;
    std::function<void()> plant;
    std::string said;
    bool as_member;  // run by a member of the inbound's group, or else by the test's user
  };
  const std::vector<Case> cases = {
      {"a directory", [&] { fs::create_directory(lock); }, "it is a directory; remove it", false},
      {"a symbolic link", [&] { fs::create_symlink("elsewhere", lock); },
       "it is a symbolic link; remove it", false},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
       "it is not a regular file; remove it", false},
      {"a hard link",
       [&] {
         put("other", "");
         fs::create_hard_link(dir_.path() / "other", lock);
       },
       "it has 2 names (hard links); remove it", false},
      {"the owner's file, closed to the group",
       [&] {
         put(".veldrano.lock", "");
         ::chmod(path.c_str(), 0600);
       },
       "Permission denied; run veldrano as the inbound's owner (root) or a member of its group "
       "(nogroup), or give the file to them: chown root:nogroup " +
           path + " && chmod 0660 " + path,
       true},
      {"an inbound the group may only read", [&] { ::chmod(dir_.path().c_str(), 0750); },
       "Permission denied; it cannot be made: run veldrano as the inbound's owner (root)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.as_member && ::geteuid() != 0) continue;
    for (const auto& entry : fs::directory_iterator(dir_.path())) fs::remove_all(entry.path());
    if (c.as_member) open_to_group();
    put("PSLOCK01.TIC", kTicket);
    c.plant();
    const Files before = folder(dir_.path());
    RunOptions options;
    options.args = {"--log", "-"};
    options.timeout_seconds = 10;
    RunResult result = c.as_member ? as_member(options) : run(options);
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.out, "");
    const std::string reason = "cannot take the lock " + path + ": " + c.said;
    EXPECT_NE(result.err.find("veldrano: " + reason + "\n"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(" refused: " + reason + "; exit status 2, nothing done\n"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(folder(dir_.path()), before);
    ::chmod(dir_.path().c_str(), 0700);
  }
}

// A planted log link or pipe is refused; names from the inbound reach the log escaped, so a
// ticket's name cannot add a line of its own to it.
TEST_F(OtherUsers, TheLogIsNeverFollowedAndNamesCannotAddLines) {
  const fs::path victim = dir_.path().parent_path() / (dir_.path().filename().string() + ".victim");
  write_file(victim, "victim\n");
  fs::create_symlink(victim, dir_.path() / "veldrano.log");
  put("PSLINK01.TIC", kTicket);
  RunResult result = bounded_run({"--log", "veldrano.log"});
  EXPECT_EQ(read_file(victim), "victim\n");
  EXPECT_NE(result.err.find("cannot open the log veldrano.log: it is a symbolic link"),
            std::string::npos)
      << result.err;
  fs::remove(dir_.path() / "veldrano.log");
  fs::remove(victim);

  ASSERT_EQ(::mkfifo(path("fifo.log").c_str(), 0600), 0);
  put("PSFIFO01.TIC", kTicket);
  result = bounded_run({"--log", "fifo.log"});
  EXPECT_EQ(result.exit_status, 0) << "the run waited for a reader of the pipe";
  EXPECT_NE(result.err.find("it is not a regular file"), std::string::npos) << result.err;
  fs::remove(dir_.path() / "fifo.log");

  // Not a DOS name, so never converted; the end of a run names it among the unseen.
  put("PS\nforged line\n.TIC", kTicket);
  result = bounded_run({"--log", "veldrano.log"});
  const std::string log = read_file(dir_.path() / "veldrano.log");
  EXPECT_EQ(log.find("\nforged line"), std::string::npos) << log;
  EXPECT_NE(log.find("PS\\x0Aforged line\\x0A.TIC"), std::string::npos) << log;
}

// A copy is readable by no one who could not read its input, and belongs to the input's owner.
TEST_F(OtherUsers, CopiesKeepTheModeAndOwnerOfTheirInput) {
  for (const char* name : {"PSPERM01.TIC", "PSPERM02.TIC"}) put(name, kTicket);
  put("PSBACK01.TIC", kBackTicket);
  ::chmod(path("PSPERM01.TIC").c_str(), 0600);
  ::chmod(path("PSPERM02.TIC").c_str(), 0640);
  ::chmod(path("PSBACK01.TIC").c_str(), 0600);
  const bool root = ::geteuid() == 0;
  if (root) {
    for (const char* name : {"PSPERM01.TIC", "PSBACK01.TIC"})
      ASSERT_EQ(::chown(path(name).c_str(), kNobody, kNobody), 0);
  }
  RunResult result = bounded_run();
  ASSERT_EQ(result.exit_status, 0) << result.out;
  const struct {
    const char* name;
    mode_t mode;
    bool nobody;
  } expected[] = {
      {"PCPERM01.TIC", 0600, true}, {"PCPERM02.TIC", 0640, false}, {"PSBACK01.TIC", 0600, true}};
  for (const auto& copy : expected) {
    struct stat status = status_of(dir_.path() / copy.name);
    EXPECT_EQ(status.st_mode & 07777, copy.mode) << copy.name;
    if (root) {
      EXPECT_EQ(status.st_uid, copy.nobody ? kNobody : 0u) << copy.name;
    }
  }
}

}  // namespace
}  // namespace veldrano::testing
