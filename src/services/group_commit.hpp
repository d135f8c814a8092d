#pragma once
// When the copies waiting in the group are made durable: the one place that decides. A copy
// joins the group at its channel's close (Channels::close_copy); the group is committed before a
// copy joins once it is full or old, before any lookup of a name one of its steps concerns, and
// at each moment that needs every step done (commit_waiting), whoever reaches it. A failed commit
// is a failed write, raised.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "platform/copy_group.hpp"
#include "platform/dos_view.hpp"
#include "services/failure.hpp"

namespace veldrano {

// The limits of a group, counted from its first copy: a copy that would join a group holding
// this many copies, or one begun this long ago, finds it committed first. The copies bound how
// many drafts stay open at once, the age how long a converted ticket's input waits for its copy
// to become durable; a slow flush never shortens the next group.
struct GroupLimits {
  std::size_t copies = 256;
  std::chrono::milliseconds age{250};
};

class GroupCommit {
 public:
  GroupCommit(platform::DosView& dos, GroupLimits limits);
  ~GroupCommit();
  GroupCommit(const GroupCommit&) = delete;
  GroupCommit& operator=(const GroupCommit&) = delete;

  // Before a copy is made ready to join: the group committed when it is full or old.
  void make_room(Site site);
  // The copy joins the group (its names checked by the view).
  void add(platform::GroupedCopy copy) { group_.add(std::move(copy)); }
  // Every step waiting done, at the moments that need it: the recovery point walks the listing
  // again, the listing is made or a program started that sees the directory, the run stands
  // still while paused or while the console waits for room to write, the walk ends or the run.
  void commit_waiting(Site site);
  std::size_t waiting() const { return group_.size(); }

  // The memory of inputs handed on that the commits keep, when the run keeps one.
  void remember_in(platform::CopyMemory* memory) { group_.remember_in(memory); }
  bool remembers() const { return group_.memory() != nullptr; }
  // The input of these bytes whose copy was handed on, if any; a copy of them still waiting in
  // the group is committed first. A failed look is a failed read of the memory, raised.
  std::optional<platform::CopyMemory::Handed> handed_on(const platform::Digest& digest, Site site);
  // Tells after the copies now waiting are done with (their log lines written): at once when none
  // waits. So the log's lines keep the order of the events.
  void after_waiting_copies(std::function<void()> told);
  // What the memory keeps of the input of the copy that joined the group last.
  void remember_last(std::string_view input_dos, platform::CopyMemory::Pending entry) {
    group_.remember_last(input_dos, std::move(entry));
  }

 private:
  // The view's lookups: a name the group concerns has its steps done first.
  int before_lookup(const platform::IndexedDirectory* directory, std::string_view dos);
  void commit(Site site);
  // The group carried out, and then what waited for it told.
  platform::CommitFailure commit_group();

  platform::DosView& dos_;
  GroupLimits limits_;
  platform::CopyGroup group_;
  std::vector<std::function<void()>> after_group_;
};

}  // namespace veldrano
