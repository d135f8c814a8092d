#include "platform/copy_group.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <utility>

#include "platform/file_io.hpp"
#include "platform/system_calls.hpp"
#include "platform/unique_fd.hpp"
#include "platform/workers.hpp"

namespace veldrano::platform {

namespace {

// A group's removals get a worker for each this many, from two workers on: each unlink waits on
// the device, so several in flight at once win; more only spin on the directory's lock (a full
// group of 256 gets eight).
constexpr std::size_t kRemovalsPerWorker = 32;

// Whether the entry of that name is the file checked, as it was (see as_read): 0, kOtherFile,
// kFileChanged, or the errno of the look at it.
int as_checked(int directory, const std::string& name, const FileState& checked, Look look) {
  struct stat status;
  if (system_calls.fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
    return errno;
  return as_read(FileState::of(status), checked, look);
}

// The file as a hidden name tells it.
FileIdentity identity_of(const FileState& file) {
  return FileIdentity::of(file.inode, file.size, file.modified);
}

// Whether two entries of the directories hold the same bytes.
bool hold_same_bytes(int directory, const std::string& name, int other_directory,
                     const std::string& other) {
  UniqueFd file(open_regular(other_directory, other.c_str()));
  return file && same_bytes_as(directory, name.c_str(), file.get()) == 1;
}

// What removing an entry did to the file system alone: 0, the errno, or kOtherFile or
// kFileChanged, and the hidden name of the file moved aside when it has to go back.
struct Removal {
  int error = 0;
  std::string to_put_back;
};

// Moves the entry aside, under a name that tells the next run what it is, should this one be
// killed (it then removes the file checked), checks it, and unlinks it. Touches no index: safe on
// a worker.
Removal remove_aside(int directory, const std::string& name, const FileState& checked,
                     int bytes_directory = -1, const std::string& bytes_of = {}) {
  if (int refused = as_checked(directory, name, checked, Look::kInPlace)) return {refused, {}};
  int error = 0;
  std::string aside = move_aside_to_delete(directory, name, identity_of(checked), error);
  if (error != 0) return {error, {}};
  int refused = as_checked(directory, aside, checked, Look::kMovedOwn);
  if (refused == 0 && bytes_directory >= 0 &&
      !hold_same_bytes(directory, aside, bytes_directory, bytes_of)) {
    refused = kFileChanged;
  }
  if (refused == 0 && system_calls.unlinkat(directory, aside.c_str(), 0) == 0) return {};
  // Not the file checked, or it could not be removed: it goes back under its name.
  return {refused != 0 ? refused : errno, std::move(aside)};
}

// Puts back what the removal moved aside and could not remove: its outcome.
int finish_removal(IndexedDirectory& in, const std::string& name, const Removal& removal) {
  if (removal.to_put_back.empty()) return removal.error;
  Renamed back = in.unhide(removal.to_put_back, name);
  return back.error != 0 ? back.error : removal.error;
}

}  // namespace

int remove_checked(IndexedDirectory& in, const std::string& name, const FileState& checked,
                   int bytes_directory, const std::string& bytes_of) {
  return finish_removal(in, name, remove_aside(in.fd(), name, checked, bytes_directory, bytes_of));
}

namespace {

// Puts the copy in the place of the file that a name holds, which must be the file checked:
// swapped in, what came out checked (and, for a copy of the same bytes, compared), removed, or
// swapped back. 0, the errno, or kOtherFile or kFileChanged (the copy stays a draft, unless what
// came out could not be swapped back: it is then put beside it, under a free name).
int replace_checked(GroupedCopy& copy, IndexedDirectory& in, const std::string& name,
                    const FileState& checked, bool same_bytes_only) {
  const int directory = in.fd();
  if (int refused = as_checked(directory, name, checked, Look::kInPlace)) return refused;
  const std::optional<FileIdentity> goes_as_checked =
      same_bytes_only ? std::nullopt : std::optional(identity_of(checked));
  auto check = [&](const std::string& outgoing, const std::string& incoming, bool moved) {
    int refused =
        as_checked(directory, outgoing, checked, moved ? Look::kMovedOwn : Look::kInPlace);
    if (refused == 0 && same_bytes_only &&
        !hold_same_bytes(directory, outgoing, directory, incoming))
      refused = EEXIST;
    return refused;
  };
  Swap swap = copy.draft.swap_in(directory, name, goes_as_checked, check);
  if (!swap.stuck.empty()) in.unhide(swap.stuck, name);
  return swap.error;
}

// Publishes the copy under its final name: a new entry, or in the place of the file of the same
// bytes it replaces. 0, EEXIST (the name was taken, or holds other bytes now), or the errno.
int publish(GroupedCopy& copy) {
  copy.directory->drop_absent(copy.dos);
  if (copy.replaced.empty()) return copy.draft.publish_new(copy.directory->fd(), copy.dos.c_str());
  int error = replace_checked(copy, *copy.directory, copy.replaced, copy.replaced_state, true);
  return not_as_read(error) ? EEXIST : error;
}

// Puts the copy back onto its input, which must be the file read. Refused, the input stays; a copy
// of an input that another file replaced is published under its own name (the input's only copy
// then), one of an input that changed is thrown away. 0, kOtherFile, kFileChanged or the errno.
int put_back(GroupedCopy& copy) {
  int error = replace_checked(copy, *copy.input_directory, copy.input_real, copy.read, false);
  // A copy that holds the input's name (what came out could not go back) is published there.
  const bool still_a_draft = copy.draft.unpublished();
  if ((error == ENOENT || error == kOtherFile) && still_a_draft) {
    if (int published = publish(copy)) return published;
    return error == ENOENT ? 0 : kOtherFile;
  }
  if (error != 0) return error;
  copy.directory->drop_absent(copy.dos);
  // A file of the same bytes under the copy's own name goes, as a rename from it would take it.
  if (!copy.replaced.empty()) {
    if (int removed = remove_checked(*copy.directory, copy.replaced, copy.replaced_state,
                                     copy.input_directory->fd(), copy.input_real);
        removed == 0) {
      copy.directory->removed(copy.dos, copy.replaced);
    }
  }
  return 0;
}

// The removal of the input of a published copy, which must be the file read: on a worker.
Removal remove_input(const GroupedCopy& copy) {
  try {
    return remove_aside(copy.input_directory->fd(), copy.input_real, copy.read);
  } catch (const std::bad_alloc&) {
    return {ENOMEM, {}};  // thrown before the move aside, where the names are made
  }
}

// Finishes the deletion of the input of a published copy; a copy of an input that changed
// meanwhile is removed again. 0, kOtherFile, kFileChanged or the errno.
int retire(GroupedCopy& copy, const FileState& published, const Removal& removal) {
  int error = finish_removal(*copy.input_directory, copy.input_real, removal);
  if (error == 0) {
    copy.input_directory->removed(copy.input_dos, copy.input_real);
    return 0;
  }
  if (error == ENOENT) return 0;  // another program removed it: its copy is in place
  struct stat status;
  const int directory = copy.directory->fd();
  if (error == kFileChanged &&
      system_calls.fstatat(directory, copy.dos.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
      FileState::of(status).same_file(published) &&
      remove_checked(*copy.directory, copy.dos, FileState::of(status)) == 0) {
    copy.directory->removed(copy.dos, copy.dos);
  }
  return error;
}

}  // namespace

void CopyGroup::add(GroupedCopy copy) {
  if (copies_.empty()) started_ = std::chrono::steady_clock::now();
  start_writeout(copy.draft.fd());
  names_.insert({copy.directory, copy.dos});
  if (copy.fate != InputFate::kKeep) names_.insert({copy.input_directory, copy.input_dos});
  copies_.push_back(std::move(copy));
}

void CopyGroup::remember_last(std::string_view input_dos, CopyMemory::Pending entry) {
  if (copies_.empty()) return;
  GroupedCopy& last = copies_.back();
  if (last.fate == InputFate::kDelete && last.input_dos == input_dos)
    last.remembered = std::move(entry);
}

bool CopyGroup::remembers(const Digest& digest) const {
  return std::any_of(copies_.begin(), copies_.end(), [&](const GroupedCopy& copy) {
    return copy.remembered && copy.remembered->digest == digest;
  });
}

bool CopyGroup::concerns(const IndexedDirectory* directory, std::string_view dos) const {
  if (copies_.empty()) return false;
  if (dos.empty()) {
    return std::any_of(copies_.begin(), copies_.end(), [&](const GroupedCopy& copy) {
      return copy.directory == directory ||
             (copy.fate != InputFate::kKeep && copy.input_directory == directory);
    });
  }
  return names_.contains({directory, std::string(dos)});
}

CommitFailure CopyGroup::commit() {
  // The drafts not yet published are removed as the group goes.
  std::vector<GroupedCopy> group = std::exchange(copies_, {});
  names_.clear();
  if (group.empty()) return {};
  // Whatever way the commit ends, each copy's owner is told whether it became durable and its
  // input's step was done.
  std::vector<bool> done(group.size(), false);
  struct Tell {
    std::vector<GroupedCopy>& group;
    std::vector<bool>& done;
    ~Tell() {
      for (std::size_t i = 0; i < group.size(); ++i)
        if (group[i].done) group[i].done(done[i]);
    }
  } tell{group, done};
  std::vector<int> files;
  std::vector<IndexedDirectory*> directories;
  for (const GroupedCopy& copy : group) {
    files.push_back(copy.draft.fd());
    for (IndexedDirectory* directory : {copy.directory, copy.input_directory}) {
      if (directory &&
          std::find(directories.begin(), directories.end(), directory) == directories.end()) {
        directories.push_back(directory);
      }
    }
  }
  // Each copy's own data, and nobody else's: the flushes go out together.
  if (int error = sync_data_together(files)) return {error, group.front().dos};
  std::vector<FileState> copies(group.size());
  for (std::size_t i = 0; i < group.size(); ++i) {
    // A remembered copy's pending entry names its draft.
    if (group[i].remembered) {
      if (int error = group[i].draft.take_name()) return {error, group[i].dos};
    }
    struct stat status;
    if (int error = group[i].draft.close_after_look(status)) return {error, group[i].dos};
    copies[i] = FileState::of(status);
  }
  if (memory_) {
    std::vector<CopyMemory::Pending> entries;
    for (const GroupedCopy& copy : group) {
      if (!copy.remembered) continue;
      entries.push_back(*copy.remembered);
      entries.back().draft = copy.draft.name();
    }
    if (int error = memory_->enter_pending(entries)) return {error, memory_->path()};
  }
  CommitFailure failure;
  auto note = [&](int error, const std::string& dos) {
    if (error != 0 && !failure) failure = {error, dos};
  };
  // A name another file took refuses that copy alone; any other failure ends the renames.
  std::vector<bool> published(group.size(), false), stepped(group.size(), false);
  for (std::size_t i = 0; i < group.size(); ++i) {
    GroupedCopy& copy = group[i];
    const bool putting_back = copy.fate == InputFate::kPutBack;
    int error = putting_back ? put_back(copy) : publish(copy);
    // A published draft that was made without a name is still open.
    if (!copy.draft.unpublished()) {
      const int closed = copy.draft.close();
      if (error == 0) error = closed;
    }
    stepped[i] = error == 0;
    published[i] = error == 0 || (putting_back && error == kOtherFile);
    note(error, putting_back ? copy.input_dos : copy.dos);
    if (error != 0 && error != EEXIST && !not_as_read(error)) break;
  }
  if (memory_) {
    std::vector<Digest> unpublished;
    for (std::size_t i = 0; i < group.size(); ++i) {
      if (group[i].remembered && !published[i]) unpublished.push_back(group[i].remembered->digest);
    }
    if (int error = memory_->forget(unpublished)) {
      // Their entries still say pending: the drafts stay for the next run to settle them by.
      for (std::size_t i = 0; i < group.size(); ++i) {
        if (group[i].remembered && !published[i]) group[i].draft.published();
      }
      note(error, memory_->path());
      return failure;
    }
  }
  for (IndexedDirectory* directory : directories) {
    if (system_calls.fsync(directory->fd()) != 0) {
      note(errno, group.front().dos);
      return failure;
    }
  }
  // The inputs of the published copies go on the workers; what the removals did is entered in
  // the indexes here, in the group's order.
  std::vector<std::size_t> deleting;
  for (std::size_t i = 0; i < group.size(); ++i)
    if (published[i] && group[i].fate == InputFate::kDelete) deleting.push_back(i);
  std::vector<Removal> removals(group.size());
  run_on_workers(deleting.size(), kRemovalsPerWorker,
                 [&](std::size_t k) { removals[deleting[k]] = remove_input(group[deleting[k]]); });
  for (std::size_t i = 0; i < group.size(); ++i) {
    if (!published[i]) continue;
    GroupedCopy& copy = group[i];
    const int retired = copy.fate == InputFate::kDelete ? retire(copy, copies[i], removals[i]) : 0;
    note(retired, copy.input_dos);
    done[i] = stepped[i] && retired == 0;
  }
  return failure;
}

}  // namespace veldrano::platform
