// The group commit over a file system in memory: its failure paths, and file systems that lack
// a rename flag or links.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/copy_group.hpp"
#include "platform/directory_index.hpp"
#include "platform/draft.hpp"
#include "platform/file_state.hpp"
#include "platform/unique_fd.hpp"
#include "support/fake_file_system.hpp"

namespace veldrano::platform {
namespace {

using testing::FakeFileSystem;
using Files = FakeFileSystem::Files;
using Kind = FakeFileSystem::Kind;
using Call = FakeFileSystem::Call;

// A ticket of a group: its input, and its copy and the name the copy takes.
struct Ticket {
  std::string input;
  std::string original;
  std::string output;  // the copy's DOS name (a put-back copy takes the input's name instead)
  std::string copy;
  InputFate fate;
  // The name under which the copy ends up.
  const std::string& copy_name() const { return fate == InputFate::kPutBack ? input : output; }
};

// An inbound over a fake file system, its tickets' copies added to a group and not committed.
class FakeInbound {
 public:
  // Puts the files in place as durable, then the inputs, and adds each ticket's copy.
  explicit FakeInbound(const std::vector<Ticket>& tickets, const Files& before = {}) {
    for (const auto& [name, bytes] : before) fake.put(name, bytes);
    for (const Ticket& ticket : tickets) fake.put(ticket.input, ticket.original);
    for (const Ticket& ticket : tickets) add(ticket);
  }

  FakeFileSystem fake;  // first in, last out: the directory and the drafts close over it
  IndexedDirectory directory{UniqueFd(fake.open_directory())};
  CopyGroup group;
  std::map<std::string, bool> told;  // by input: what the commit told of its copy

 private:
  // Writes the ticket's copy in a draft and adds it to the group, aimed as the view aims it.
  void add(const Ticket& ticket) {
    GroupedCopy copy;
    int error = 0;
    copy.draft = Draft::create(directory.fd(), error);
    ASSERT_EQ(error, 0);
    fake.write(copy.draft.fd(), ticket.copy);
    copy.directory = &directory;
    copy.dos = ticket.output;
    if (std::optional<struct stat> there = fake.status(ticket.output)) {
      copy.replaced = ticket.output;
      copy.replaced_state = FileState::of(*there);
    }
    copy.fate = ticket.fate;
    if (ticket.fate != InputFate::kKeep) {
      copy.input_directory = &directory;
      copy.input_dos = copy.input_real = ticket.input;
      copy.read = FileState::of(*fake.status(ticket.input));
    }
    copy.done = [this, input = ticket.input](bool done) { told[input] = done; };
    group.add(std::move(copy));
  }
};

// Refuses the n-th call (from 1) that the test picks, with the errno.
std::function<int(const Call&)> refuse_nth(std::function<bool(const Call&)> picks, int n,
                                           int error) {
  return [picks = std::move(picks), n, error, seen = 0](const Call& call) mutable {
    return picks(call) && ++seen == n ? error : 0;
  };
}

std::function<bool(const Call&)> of_kind(Kind kind) {
  return [kind](const Call& call) { return call.kind == kind; };
}

// What file systems lack: a swap, a rename that refuses to replace, a link.
const std::map<std::string, std::function<int(const Call&)>> kFileSystems = {
    {"every feature", {}},
    {"no swap", [](const Call& call) { return call.kind == Kind::kExchange ? EINVAL : 0; }},
    {"no rename without replacing",
     [](const Call& call) { return call.kind == Kind::kRenameNoReplace ? EINVAL : 0; }},
    {"no rename without replacing, no link",
     [](const Call& call) {
       return call.kind == Kind::kRenameNoReplace ? EINVAL : call.kind == Kind::kLink ? EPERM : 0;
     }},
    {"no flag of renameat2, no link",
     [](const Call& call) {
       return call.kind == Kind::kRenameNoReplace || call.kind == Kind::kExchange ? ENOSYS
              : call.kind == Kind::kLink                                          ? EPERM
                                                                                  : 0;
     }},
};

const std::vector<Ticket> kGroupOfThree = {
    {"PS1.TIC", "one", "PC1.TIC", "ONE", InputFate::kDelete},
    {"PS2.TIC", "two", "PC2.TIC", "TWO", InputFate::kPutBack},
    {"PS3.TIC", "three", "PC3.TIC", "THREE", InputFate::kDelete},
};

// Whether a call puts an entry under the name: a rename, swap or link onto it.
std::function<bool(const Call&)> enters(std::string name) {
  return [name = std::move(name)](const Call& call) {
    return call.to == name && (call.kind == Kind::kRename || call.kind == Kind::kRenameNoReplace ||
                               call.kind == Kind::kExchange || call.kind == Kind::kLink);
  };
}

// The way each step of the commit can fail, one at a time, on each kind of file system: what
// the commit says, what is left, and what each copy's owner is told.
TEST(CommitOverFake, EachFailureLeavesWhatItSays) {
  const Files done = {{"PC1.TIC", "ONE"}, {"PS2.TIC", "TWO"}, {"PC3.TIC", "THREE"}};
  const Files untouched = {{"PS1.TIC", "one"}, {"PS2.TIC", "two"}, {"PS3.TIC", "three"}};
  using Told = std::map<std::string, bool>;
  const Told all_done = {{"PS1.TIC", true}, {"PS2.TIC", true}, {"PS3.TIC", true}};
  const Told none_done = {{"PS1.TIC", false}, {"PS2.TIC", false}, {"PS3.TIC", false}};
  struct Case {
    const char* what;
    std::function<void(FakeFileSystem&)> before;  // after the aims, before the commit
    std::function<bool(const Call&)> picks;       // the calls of which the n-th fails
    int n;
    int error;
    CommitFailure failure;
    Files left;
    Told told;
  };
  const std::vector<Case> cases = {
      {"nothing", {}, {}, 0, 0, {}, done, all_done},
      // Nothing is published: every draft goes and every input stays.
      {"the second copy's flush",
       {},
       of_kind(Kind::kDataSync),
       2,
       EIO,
       {EIO, "PC1.TIC"},
       untouched,
       none_done},
      {"the first copy's close",
       {},
       of_kind(Kind::kClose),
       1,
       EIO,
       {EIO, "PC1.TIC"},
       untouched,
       none_done},
      // The copies renamed before stay, and their inputs go; the renames end there.
      {"the put-back's rename",
       {},
       enters("PS2.TIC"),
       1,
       EIO,
       {EIO, "PS2.TIC"},
       {{"PC1.TIC", "ONE"}, {"PS2.TIC", "two"}, {"PS3.TIC", "three"}},
       {{"PS1.TIC", true}, {"PS2.TIC", false}, {"PS3.TIC", false}}},
      {"the last copy's rename",
       {},
       enters("PC3.TIC"),
       1,
       EIO,
       {EIO, "PC3.TIC"},
       {{"PC1.TIC", "ONE"}, {"PS2.TIC", "TWO"}, {"PS3.TIC", "three"}},
       {{"PS1.TIC", true}, {"PS2.TIC", true}, {"PS3.TIC", false}}},
      // Another file took a copy's name after its aim: that copy alone is refused.
      {"a name taken",
       [](FakeFileSystem& fake) { fake.put("PC1.TIC", "other"); },
       {},
       0,
       0,
       {EEXIST, "PC1.TIC"},
       {{"PC1.TIC", "other"}, {"PS1.TIC", "one"}, {"PS2.TIC", "TWO"}, {"PC3.TIC", "THREE"}},
       {{"PS1.TIC", false}, {"PS2.TIC", true}, {"PS3.TIC", true}}},
      // The copies are in place but not known durable: no input is deleted.
      {"the directory's flush",
       {},
       [](const Call& call) { return call.kind == Kind::kSync && call.directory; },
       1,
       EIO,
       {EIO, "PC1.TIC"},
       {{"PC1.TIC", "ONE"},
        {"PS1.TIC", "one"},
        {"PS2.TIC", "TWO"},
        {"PC3.TIC", "THREE"},
        {"PS3.TIC", "three"}},
       none_done},
      // The input moved aside to be deleted goes back under its name, beside its copy.
      {"an input's removal",
       {},
       [](const Call& call) {
         return call.kind == Kind::kUnlink && call.name.find(".gone-") != std::string::npos;
       },
       1,
       EIO,
       {EIO, "PS1.TIC"},
       {{"PC1.TIC", "ONE"}, {"PS1.TIC", "one"}, {"PS2.TIC", "TWO"}, {"PC3.TIC", "THREE"}},
       {{"PS1.TIC", false}, {"PS2.TIC", true}, {"PS3.TIC", true}}},
      // Edited in place behind the run's back, its size kept and its modification time put back:
      // the change time tells. The input stays as it is now, and its copy of the old text goes.
      {"nothing, an input edited with its time put back",
       [](FakeFileSystem& fake) { fake.edit("PS1.TIC", "oNe", fake.status("PS1.TIC")->st_mtim); },
       {},
       0,
       0,
       {kFileChanged, "PS1.TIC"},
       {{"PS1.TIC", "oNe"}, {"PS2.TIC", "TWO"}, {"PC3.TIC", "THREE"}},
       {{"PS1.TIC", false}, {"PS2.TIC", true}, {"PS3.TIC", true}}},
  };
  for (const auto& [system, lacking] : kFileSystems) {
    const auto& lacks = lacking;  // a name the lambdas can capture
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " failing, " + system);
      FakeInbound inbound(kGroupOfThree);
      if (c.before) c.before(inbound.fake);
      std::function<int(const Call&)> fails;
      if (c.picks) fails = refuse_nth(c.picks, c.n, c.error);
      inbound.fake.refuse = [&](const Call& call) {
        if (int refused = lacks ? lacks(call) : 0) return refused;
        return fails ? fails(call) : 0;
      };
      CommitFailure failure = inbound.group.commit();
      inbound.fake.refuse = {};
      EXPECT_EQ(failure.error, c.failure.error);
      EXPECT_EQ(failure.dos, c.failure.dos);
      EXPECT_EQ(inbound.fake.files(), c.left);
      EXPECT_EQ(inbound.told, c.told);
    }
  }
}

}  // namespace
}  // namespace veldrano::platform
