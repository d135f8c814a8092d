// Other users of the inbound: one who may only read it, one who may write it and plants names for
// a root run to follow, one whose tickets hold secrets. A run never waits for a reader, never
// writes through a planted name, never widens who may read a ticket.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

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
};

// A user who may only read the inbound can hold a lock on the directory itself, but not on the
// run's lock file; a lock file planted by another user is not the run's.
TEST_F(OtherUsers, ALockHeldByAnotherUserDoesNotStopTheRun) {
  const int directory = ::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(::flock(directory, LOCK_EX), 0);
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
  if (::geteuid() != 0) GTEST_SKIP() << "planting another user's lock file needs root";
  fs::remove(lock);
  const int planted = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  ASSERT_EQ(::fchown(planted, kNobody, kNobody), 0);
  ASSERT_EQ(::flock(planted, LOCK_EX), 0);
  put("PSUSER02.TIC", kTicket);
  result = bounded_run();
  EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
  EXPECT_FALSE(fs::exists(dir_.path() / "PSUSER02.TIC"));
  EXPECT_EQ(status_of(lock).st_uid, 0u);
  ::close(planted);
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
