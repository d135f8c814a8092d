// What a killed run left under the program's hidden names, as the next run finds it: its drafts
// are removed, the files it had moved aside are put back, and every one of them is told in the
// log. Another user's file of such a name (planted to be published or removed by a run of more
// rights) is left as it is.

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
  // The file, owned by the user.
  void put_owned(const std::string& name, const std::string& bytes, uid_t owner) {
    put(name, bytes);
    ASSERT_EQ(::chown(path(name).c_str(), owner, owner), 0) << name;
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
       "leftover: " + aside + " put back as FILE0001.ZIP (moved aside by a killed run)"},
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
       "leftover: .veldrano-1-1.aside-PSEVIL.TIC left: owned by uid 65534, not the inbound's "
       "owner or this run's user"},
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
    put_owned(c.leftover, c.bytes, c.owner ? c.owner : ::geteuid());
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
    EXPECT_EQ(tickets(dir_.path()), c.after) << c.what;
    EXPECT_NE(result.err.find(c.told), std::string::npos) << c.what << "\n" << result.err;
  }
}

}  // namespace
}  // namespace veldrano::testing
