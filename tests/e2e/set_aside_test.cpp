// --set-aside DIR: a ticket whose failure no later run heals leaves the inbound for DIR, so it
// no longer stops every run; one whose failure heals by itself waits as before.

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "e2e/e2e_support.hpp"

namespace veldrano::testing {
namespace {

const std::string kRewritten = crlf({"Created x", "Area PC-DISTR", "a", "b", "File NODELIST.Z51"});

class SetAside : public Inbound {
 protected:
  RunResult run_setting_aside() {
    RunOptions options;
    options.args = {"--log", "-", "--set-aside", "bad"};
    return run(options);
  }
  std::map<std::string, std::string> set_aside() {
    return std::filesystem::exists(path("bad")) ? folder(path("bad"))
                                                : std::map<std::string, std::string>{};
  }
};

// Twenty thousand tickets with a read-only one at position 10: without the option every run
// stops on it; with it, the first run moves it aside and the second converts all the others.
TEST_F(SetAside, ClearsTheStallOfAnInboundInTwoRuns) {
  put("veldrano.dat", "NODELIST,Area PC-NODELIST\r\n");
  char name[16];
  for (int i = 1; i <= 20000; ++i) {
    std::snprintf(name, sizeof name, "PS%06d.TIC", i);
    put(name, kRewritten);
  }
  ::chmod(path("PS000010.TIC").c_str(), 0444);
  for (int round = 0; round < 2; ++round) EXPECT_EQ(run().exit_status, 255);
  EXPECT_TRUE(std::filesystem::exists(path("PS000011.TIC"))) << "the stall is cleared by itself";

  RunResult first = run_setting_aside();
  EXPECT_EQ(first.exit_status, 255) << "the failure is routed as before, and the second walk stops";
  EXPECT_NE(first.err.find("set aside: PS000010.TIC -> bad/PS000010.TIC, as failure 75 "
                           "\"Path/File access error\" would stop every run"),
            std::string::npos)
      << first.err;
  RunResult second = run_setting_aside();
  EXPECT_EQ(second.exit_status, 0) << second.err;
  const auto left = tickets(dir_.path());
  for (const auto& [file, bytes] : left) EXPECT_EQ(file.substr(0, 2), "PC") << file;
  EXPECT_EQ(left.size(), 19999u) << "the read-only ticket is set aside unconverted";
  EXPECT_EQ(set_aside(), (std::map<std::string, std::string>{{"PS000010.TIC", kRewritten}}));
}

// Each failure that no later run heals sets the ticket aside, under a free name when bad holds
// one of that name; a failure that heals by itself leaves the ticket in the inbound.
TEST_F(SetAside, MovesOnlyTicketsWhoseFailureLasts) {
  std::string long_ticket;
  for (int line = 0; line < 401; ++line) long_ticket += "Desc\r\n";
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string set_aside_as;  // its name in bad, or "" when it stays
  };
  const std::vector<Case> cases = {
      {"more than 400 lines", [&] { put("PSAG0006.TIC", long_ticket); }, "PSAG0006.TIC"},
      {"a line too long", [&] { put("PSAG0006.TIC", std::string(40000, 'x') + "\r\n"); },
       "PSAG0006.TIC"},
      {"read-only",
       [&] {
         put("PSAG0006.TIC", kRewritten);
         ::chmod(path("PSAG0006.TIC").c_str(), 0444);
       },
       "PSAG0006.TIC"},
      {"its name taken in bad",
       [&] {
         put("PSAG0006.TIC", long_ticket);
         std::filesystem::create_directory(path("bad"));
         put("bad/PSAG0006.TIC", "an earlier one");
       },
       "PSAG0000.TIC"},
      {"a PC name of other bytes (heals when the next stage takes it)",
       [&] {
         put("PSAG0006.TIC", kRewritten);
         put("PCAG0006.TIC", "other");
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
      std::filesystem::remove_all(entry.path());
    put("veldrano.dat", "NODELIST,Area PC-NODELIST\r\n");
    c.arrange();
    const std::string bytes = read_file(path("PSAG0006.TIC"));
    RunResult result = run_setting_aside();
    EXPECT_EQ(result.exit_status, 255);
    if (c.set_aside_as.empty()) {
      EXPECT_EQ(read_file(path("PSAG0006.TIC")), bytes);
      EXPECT_EQ(result.err.find("set aside"), std::string::npos) << result.err;
      continue;
    }
    EXPECT_FALSE(std::filesystem::exists(path("PSAG0006.TIC")));
    EXPECT_EQ(set_aside().at(c.set_aside_as), bytes);
    EXPECT_NE(result.err.find("set aside: PSAG0006.TIC -> bad/" + c.set_aside_as),
              std::string::npos)
        << result.err;
  }
}

// A set-aside directory the run could not move a ticket into, or may not trust to keep it, is
// refused at the start, before anything is touched: exit status 2, the reason on standard error
// and in the log. One the run made for the purpose and then refused is gone again.
TEST_F(SetAside, AnUnfitDirectoryIsRefusedAtTheStart) {
  namespace fs = std::filesystem;
  const fs::path outside = dir_.path().string() + ".outside";
  const fs::path shm = "/dev/shm/" + dir_.path().filename().string();
  struct stat inbound {
  }, memory{};
  const bool other_file_system = ::stat(dir_.path().c_str(), &inbound) == 0 &&
                                 ::stat("/dev/shm", &memory) == 0 &&
                                 memory.st_dev != inbound.st_dev;
  struct Case {
    const char* what;
    std::string directory;
    std::function<void()> arrange;
    std::string said;
  };
  const std::vector<Case> cases = {
      {"a file", "bad", [&] { put("bad", "a file, not a directory"); }, "it is not a directory"},
      {"the inbound", ".", [] {}, "it is the inbound itself"},
      {"in a missing directory", "missing/bad", [] {},
       "it cannot be made: No such file or directory"},
      {"a symbolic link", "bad",
       [&] {
         fs::create_directory(outside);
         fs::create_symlink(outside, path("bad"));
       },
       "it is a symbolic link; name the directory itself"},
      {"writable by others", "bad",
       [&] {
         fs::create_directory(path("bad"));
         ::chmod(path("bad").c_str(), 0777);
       },
       "others may write it"},
      {"writable by a group that may not write the inbound", "bad",
       [&] {
         fs::create_directory(path("bad"));
         ::chmod(path("bad").c_str(), 0770);
       },
       "its group (" + std::string(::getgrgid(::getegid())->gr_name) +
           ") may write it but not the inbound"},
      {"another user's", "bad",
       [&] {
         fs::create_directory(path("bad"));
         ::chown(path("bad").c_str(), 65534, 65534);
       },
       "it belongs to nobody, neither to this user nor to the inbound's owner"},
      {"on another file system, made for the run", shm.string(), [] {},
       "it is on another file system than the inbound"},
  };
  std::string long_ticket;
  for (int line = 0; line < 401; ++line) long_ticket += "Desc\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.directory == shm && !other_file_system) continue;
    if (c.what == std::string("another user's") && ::geteuid() != 0) continue;
    for (const auto& entry : fs::directory_iterator(dir_.path())) fs::remove_all(entry.path());
    fs::remove_all(outside);
    put("veldrano.dat", "");
    put("PSHUB001.TIC", long_ticket);
    c.arrange();
    const auto before = folder(dir_.path());
    RunOptions options;
    options.args = {"--log", "-", "--set-aside", c.directory};
    RunResult result = run(options);
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.out, "");
    const std::string reason = "cannot use the set-aside directory " + c.directory + ": " + c.said;
    EXPECT_NE(result.err.find("veldrano: " + reason), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(" refused: " + reason), std::string::npos) << result.err;
    EXPECT_EQ(folder(dir_.path()), before);
    EXPECT_FALSE(fs::exists(shm));
  }
  fs::remove_all(outside);
}

}  // namespace
}  // namespace veldrano::testing
