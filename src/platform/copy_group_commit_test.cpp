// The group commit over a file system in memory: its failure paths, file systems that lack a
// rename flag or links, and a power cut after each of its system calls.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <optional>
#include <set>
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
  // Puts the files in place as durable, then the inputs, and adds each ticket's copy, its draft
  // made on a file system that refuses what `lacks` refuses.
  FakeInbound(const std::vector<Ticket>& tickets, const std::function<int(const Call&)>& lacks,
              const Files& before = {}) {
    fake.refuse = lacks;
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

// What file systems lack: a file without a name, a link by descriptor, a swap, a rename that
// refuses to replace, a link. Drafts have no name where a file can have none and be linked.
const std::map<std::string, std::function<int(const Call&)>> kFileSystems = {
    {"every feature", {}},
    {"no file without a name",
     [](const Call& call) { return call.kind == Kind::kOpenWithoutName ? EOPNOTSUPP : 0; }},
    // As Linux before 6.10 without CAP_DAC_READ_SEARCH: linked through /proc.
    {"no link by descriptor",
     [](const Call& call) { return call.kind == Kind::kLink && call.name.empty() ? ENOENT : 0; }},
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

// The kinds on which drafts have temporary names; elsewhere only the first on the file system has
// one, which it takes to find out how a file without a name is linked there.
const std::set<std::string> kNamedDrafts = {
    "no file without a name",
    "no rename without replacing, no link",
    "no flag of renameat2, no link",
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
      FakeInbound inbound(kGroupOfThree, lacks);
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

// What a ticket rule says of a state a power cut left, for the tickets of a group over the files
// there before: empty, or the first breach. Every input exists unchanged or its complete copy
// exists under its name, and no name of a ticket holds anything but its input, its copy or the
// file of the same bytes it had before.
std::string breach(const std::vector<Ticket>& tickets, const Files& before, const Files& image) {
  auto holds = [&](const std::string& name) -> const std::string* {
    const auto found = image.find(name);
    return found == image.end() ? nullptr : &found->second;
  };
  for (const Ticket& ticket : tickets) {
    const std::string* input = holds(ticket.input);
    const std::string* copy = holds(ticket.copy_name());
    if ((!input || *input != ticket.original) && (!copy || *copy != ticket.copy))
      return ticket.input + " lost: neither it nor its copy is whole";
    if (ticket.fate == InputFate::kKeep && (!input || *input != ticket.original))
      return ticket.input + ", to be kept, gone";
    for (const std::string& name : {ticket.input, ticket.output}) {
      const std::string* now = holds(name);
      const bool rightful = !now || (name == ticket.input && *now == ticket.original) ||
                            (name == ticket.copy_name() && *now == ticket.copy) ||
                            (before.contains(name) && *now == before.at(name));
      if (!rightful) return name + " holds '" + *now + "'";
    }
  }
  return {};
}

std::string text_of(const Files& files) {
  std::string text;
  for (const auto& [name, bytes] : files) text += " " + name + "='" + bytes + "'";
  return text;
}

std::string text_of(const Call& call) {
  static const char* const kinds[] = {"open",   "open without a name", "close",    "stat",
                                      "read",   "fdatasync",           "fsync",    "writeout",
                                      "rename", "rename no replace",   "exchange", "link",
                                      "unlink"};
  std::string text = kinds[static_cast<int>(call.kind)];
  if (call.directory) text += " of the directory";
  if (!call.name.empty()) text += " " + call.name;
  if (!call.to.empty()) text += " to " + call.to;
  if (call.error != 0) text += " refused with errno " + std::to_string(call.error);
  return text;
}

// A power cut after each system call of a commit, in turn, on each kind of file system: every
// state it can leave (each file's data as its last flush left it, the directory's entries as its
// last flush left them with any of the changes since) keeps the ticket rule, and so does every
// state once the next group's flush of the directory has made the deletes durable too.
TEST(CommitOverFake, APowerCutAfterAnyCallKeepsTheTicketRule) {
  struct Group {
    const char* what;
    std::vector<Ticket> tickets;
    Files before;  // beside the inputs
    Files after;
  };
  const std::vector<Group> groups = {
      {"new copies",
       {{"PS1.TIC", "one", "PC1.TIC", "ONE", InputFate::kDelete},
        {"PS2.TIC", "two", "PC2.TIC", "TWO", InputFate::kPutBack},
        {"PS3.TIC", "three", "PC3.TIC", "THREE", InputFate::kKeep}},
       {},
       {{"PC1.TIC", "ONE"}, {"PS2.TIC", "TWO"}, {"PS3.TIC", "three"}, {"PC3.TIC", "THREE"}}},
      // A rerun's: the copies a killed run published before it deleted their inputs.
      {"copies of a rerun",
       {{"PS4.TIC", "four", "PC4.TIC", "FOUR", InputFate::kDelete},
        {"PS5.TIC", "five", "PC5.TIC", "FIVE", InputFate::kPutBack}},
       {{"PC4.TIC", "FOUR"}, {"PC5.TIC", "FIVE"}},
       {{"PC4.TIC", "FOUR"}, {"PS5.TIC", "FIVE"}}},
  };
  for (const auto& [system, lacks] : kFileSystems) {
    for (const Group& group : groups) {
      SCOPED_TRACE(std::string(group.what) + ", " + system);
      FakeInbound inbound(group.tickets, lacks, group.before);
      const Files drafted = inbound.fake.files();
      EXPECT_EQ(std::count_if(drafted.begin(), drafted.end(),
                              [](const auto& file) { return is_draft_name(file.first); }),
                kNamedDrafts.contains(system) ? group.tickets.size() : 1u);
      // The drafts' names made durable: none is a ticket's name, and the cuts are fewer.
      ASSERT_EQ(system_calls.fsync(inbound.directory.fd()), 0);
      std::vector<std::string> breaches;
      auto cut = [&](const std::string& moment) {
        for (const Files& image : inbound.fake.cut()) {
          if (std::string found = breach(group.tickets, group.before, image); !found.empty())
            breaches.push_back(moment + ": " + found + " in" + text_of(image));
        }
      };
      int calls = 0;
      inbound.fake.refuse = lacks;
      inbound.fake.told = [&](const Call& call) {
        cut("cut after call " + std::to_string(++calls) + ", " + text_of(call));
      };
      const CommitFailure failure = inbound.group.commit();
      inbound.fake.told = {};
      inbound.fake.refuse = {};
      EXPECT_EQ(failure.error, 0) << failure.dos;
      EXPECT_EQ(inbound.fake.files(), group.after);
      ASSERT_EQ(system_calls.fsync(inbound.directory.fd()), 0);
      cut("cut after the next flush of the directory");
      EXPECT_EQ(inbound.fake.cut(), std::set<Files>{group.after});
      EXPECT_GT(calls, 10);
      EXPECT_EQ(breaches.size(), 0u) << breaches.front() << "\n(of " << breaches.size() << ")";
    }
  }
}

}  // namespace
}  // namespace veldrano::platform
