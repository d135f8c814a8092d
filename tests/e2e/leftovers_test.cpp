// What a killed run left under the program's hidden names, as the next run finds it: its drafts
// are removed, and so are a swap's draft, the file it swapped out as checked and an input moved
// aside to be deleted as checked; any other file it had moved aside is put back, and every one
// of them is told in the log with what was done and why. Another user's file of such a name
// (planted to be published or removed by a run of more rights) is left as it is.

#include <sys/stat.h>
#include <unistd.h>

#include "e2e/e2e_support.hpp"

namespace veldrano::testing {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

constexpr uid_t kNobody = 65534;
constexpr uid_t kOther = 65533;
const std::string kTicket = crlf({"File A.ZIP", "Area PC-X", "Desc a"});

class Leftovers : public Inbound {
 protected:
  void clear() {
    for (const auto& entry : fs::directory_iterator(dir_.path())) fs::remove_all(entry.path());
  }
  // The file, owned by the user, under the name with its own inode for "{D}" and its inode, size
  // and modification time for "{IST}" (as a killed run's swap or delete names it): that name.
  std::string put_owned(const std::string& name, const std::string& bytes, uid_t owner) {
    put(".in-the-making", bytes);
    struct stat file;
    EXPECT_EQ(::stat(path(".in-the-making").c_str(), &file), 0);
    const std::string real = named_after(name, file);
    EXPECT_EQ(::rename(path(".in-the-making").c_str(), path(real).c_str()), 0);
    EXPECT_EQ(::chown(path(real).c_str(), owner, owner), 0) << real;
    return real;
  }

 private:
  static std::string named_after(std::string text, const struct stat& file) {
    const std::string inode = std::to_string(file.st_ino);
    const std::string identity =
        inode + '-' + std::to_string(file.st_size) + '-' +
        std::to_string(file.st_mtim.tv_sec * 1'000'000'000LL + file.st_mtim.tv_nsec);
    for (auto [mark, value] : {std::pair{"{D}", inode}, std::pair{"{IST}", identity}}) {
      for (std::size_t at; (at = text.find(mark)) != std::string::npos;)
        text.replace(at, std::string_view(mark).size(), value);
    }
    return text;
  }
};

TEST_F(Leftovers, EachIsDealtWithAndTold) {
  struct Case {
    const char* what;
    Files before;  // besides the leftover
    std::string leftover, bytes;
    uid_t owner, inbound_owner;  // 0 for the run's user
    Files after;                 // the leftover included, as the run leaves it
    std::string told;
  };
  const std::string aside = ".veldrano-7-3.aside-FILE0001.ZIP";
  const std::vector<Case> cases = {
      {"a draft",
       {},
       ".veldrano-99-1.tmp",
       "a copy in the making",
       0,
       0,
       {},
       "leftover: .veldrano-99-1.tmp removed (a draft of a killed run)"},
      {"a file moved aside",
       {},
       aside,
       "moved aside",
       0,
       0,
       {{"FILE0001.ZIP", "moved aside"}},
       "leftover: " + aside +
           " put back as FILE0001.ZIP (moved aside by a killed run; the name is free)"},
      {"a file moved aside beside its bytes",
       {{"FILE0001.ZIP", "same"}},
       aside,
       "same",
       0,
       0,
       {{"FILE0001.ZIP", "same"}},
       "leftover: " + aside +
           " removed (moved aside by a killed run; FILE0001.ZIP holds the same bytes)"},
      {"a file moved aside beside another",
       {{"FILE0001.ZIP", "delivered since"}},
       aside,
       "moved aside",
       0,
       0,
       {{"FILE0001.ZIP", "delivered since"}, {"FILE0000.ZIP", "moved aside"}},
       "leftover: " + aside +
           " put back as FILE0000.ZIP (moved aside by a killed run; FILE0001.ZIP holds another "
           "file)"},
      {"a ticket moved aside, converted then",
       {},
       ".veldrano-7-3.aside-PSMINE01.TIC",
       kTicket,
       0,
       0,
       {{"PCMINE01.TIC", kTicket}},
       "leftover: .veldrano-7-3.aside-PSMINE01.TIC put back as PSMINE01.TIC"},
      {"a swap's draft",
       {{"FILE0002.ZIP", "swapped out"}},
       ".veldrano-7-4.swap-{D}-1-2-3-FILE0002.ZIP",
       "its copy",
       0,
       0,
       {{"FILE0002.ZIP", "swapped out"}},
       "leftover: .veldrano-7-4.swap-{D}-1-2-3-FILE0002.ZIP removed (a killed run's copy for "
       "FILE0002.ZIP, not swapped in yet)"},
      {"a file swapped out for its copy",
       {{"FILE0002.ZIP", "its copy"}},
       ".veldrano-7-4.swap-1-{IST}-FILE0002.ZIP",
       "swapped out",
       0,
       0,
       {{"FILE0002.ZIP", "its copy"}},
       "leftover: .veldrano-7-4.swap-1-{IST}-FILE0002.ZIP removed (swapped out of FILE0002.ZIP "
       "by a killed run for its copy, as it checked it)"},
      {"a file delivered, then swapped out",
       {{"FILE0002.ZIP", "its copy"}},
       ".veldrano-7-4.swap-1-1-2-3-FILE0002.ZIP",
       "delivered",
       0,
       0,
       {{"FILE0002.ZIP", "its copy"}, {"FILE0000.ZIP", "delivered"}},
       "leftover: .veldrano-7-4.swap-1-1-2-3-FILE0002.ZIP put back as FILE0000.ZIP (swapped out "
       "by a killed run, not as it checked it; FILE0002.ZIP holds another file)"},
      {"a file moved aside to be deleted",
       {},
       ".veldrano-7-5.gone-{IST}-FILE0003.ZIP",
       "moved aside",
       0,
       0,
       {},
       "leftover: .veldrano-7-5.gone-{IST}-FILE0003.ZIP removed (moved aside from FILE0003.ZIP by "
       "a killed run to be deleted, as it checked it)"},
      {"the inbound owner's",
       {},
       aside,
       "moved aside",
       kNobody,
       kNobody,
       {{"FILE0001.ZIP", "moved aside"}},
       "put back as FILE0001.ZIP"},
      {"another user's ticket",
       {},
       ".veldrano-1-1.aside-PSEVIL.TIC",
       kTicket,
       kNobody,
       0,
       {{".veldrano-1-1.aside-PSEVIL.TIC", kTicket}},
       "leftover: .veldrano-1-1.aside-PSEVIL.TIC left: owned by uid 65534, neither the inbound's "
       "owner nor the user this run runs as"},
      {"another user's draft",
       {},
       ".veldrano-99-1.tmp",
       "theirs",
       kNobody,
       0,
       {{".veldrano-99-1.tmp", "theirs"}},
       "leftover: .veldrano-99-1.tmp left: owned by uid 65534"},
      {"neither the run's user nor the inbound owner's",
       {},
       aside,
       "theirs",
       kOther,
       kNobody,
       {{aside, "theirs"}},
       "left: owned by uid 65533"},
  };
  const bool root = ::geteuid() == 0;
  for (const Case& c : cases) {
    if (!root && (c.owner != 0 || c.inbound_owner != 0)) continue;
    clear();
    put("veldrano.dat", "NOWHERE,Area PC-NOWHERE\r\n");
    for (const auto& [name, bytes] : c.before) put(name, bytes);
    const std::string leftover = put_owned(c.leftover, c.bytes, c.owner ? c.owner : ::geteuid());
    // A sticky inbound that anyone may write, as a mailer's often is.
    ::chmod(dir_.path().c_str(), 01777);
    if (root) {
      ASSERT_EQ(::chown(dir_.path().c_str(), c.inbound_owner, c.inbound_owner), 0);
    }
    RunOptions options;
    options.args = {"--log", "-"};
    RunResult result = run(options);
    ::chmod(dir_.path().c_str(), 0755);
    if (root) {
      ASSERT_EQ(::chown(dir_.path().c_str(), 0, 0), 0);
    }
    EXPECT_EQ(result.exit_status, 0) << c.what << "\n" << result.out << result.err;
    std::map<std::string, std::string> after;
    for (const auto& [name, bytes] : c.after) after[name == c.leftover ? leftover : name] = bytes;
    EXPECT_EQ(tickets(dir_.path()), after) << c.what;
    std::string told = c.told;
    if (const std::size_t at = told.find(c.leftover); at != std::string::npos)
      told.replace(at, c.leftover.size(), leftover);
    EXPECT_NE(result.err.find(told), std::string::npos) << c.what << "\n" << result.err;
  }
}

}  // namespace
}  // namespace veldrano::testing
