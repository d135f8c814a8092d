#pragma once
// Copies made durable together, in the manner of a write batch. Each finished copy is added with
// the name it is to take and what then becomes of the input it was made from; nothing of it is
// visible until commit(), which flushes every copy's own data (the flushes in flight together),
// renames each copy onto its name, flushes the directories once, and only then deletes or
// replaces the inputs. Nothing else joins the group: a step is in it because it was added.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/copy_memory.hpp"
#include "platform/directory_index.hpp"
#include "platform/dos_view.hpp"
#include "platform/draft.hpp"

namespace veldrano::platform {

// Removes the entry of that name in the directory, which must be the file checked (and, with a
// second name, hold its bytes): moved aside first, then checked, then unlinked, or moved back.
// 0, the errno, or kOtherFile or kFileChanged when it was not that file (it stays).
int remove_checked(IndexedDirectory& in, const std::string& name, const FileState& checked,
                   int bytes_directory = -1, const std::string& bytes_of = {});

// What becomes of the input of a copy once the copy is durable.
enum class InputFate {
  kKeep,    // it stays
  kDelete,  // it is deleted
  kPutBack  // the copy takes its name
};

// What a commit could not do, the first of it: the errno and the DOS name it concerns. A name
// that no longer holds what was checked is kOtherFile or kFileChanged for an input (it stays,
// and so does a copy that is the only one of an input another file replaced), EEXIST for a
// copy's name that another file took (the copy is not published and its input stays).
struct CommitFailure {
  int error = 0;
  std::string dos;
  explicit operator bool() const { return error != 0; }
};

// A copy and its input, each located in the DOS view (see DosView::aim_copy, aim_input).
struct GroupedCopy {
  Draft draft;  // written out and open
  IndexedDirectory* directory = nullptr;
  std::string dos;           // the copy's final DOS name
  std::string replaced;      // the real name of the file of the same bytes it replaces, or empty
  FileState replaced_state;  // that file as it was checked
  InputFate fate = InputFate::kKeep;
  IndexedDirectory* input_directory = nullptr;
  std::string input_dos;
  std::string input_real;
  FileState read;  // the input as it was read
  // Told at the commit whether the copy became durable and its input's step was done.
  std::function<void(bool done)> done;
  // What the memory of inputs handed on keeps of its input, when the run keeps one (the draft's
  // name is taken at the commit).
  std::optional<CopyMemory::Pending> remembered;
};

class CopyGroup {
 public:
  CopyGroup() = default;
  CopyGroup(const CopyGroup&) = delete;
  CopyGroup& operator=(const CopyGroup&) = delete;

  // Takes the copy into the group and starts the writeout of its data, so that the commit's
  // flush finds it under way.
  void add(GroupedCopy copy);
  // The memory the commits enter their remembered copies in; none by default.
  void remember_in(CopyMemory* memory) { memory_ = memory; }
  CopyMemory* memory() const { return memory_; }
  // Gives the copy added last, when it is that of the input of this DOS name and is to delete it,
  // what the memory keeps of its input.
  void remember_last(std::string_view input_dos, CopyMemory::Pending entry);
  // Whether a copy waiting in the group is remembered by this digest.
  bool remembers(const Digest& digest) const;
  // Carries the group out and empties it. A failed flush publishes nothing and deletes nothing
  // (every draft is removed); after a failed rename the copies renamed before it stay and their
  // inputs go. With a memory, the remembered copies are entered as pending before any copy is
  // published (a failure there publishes nothing), and those not published are forgotten before
  // their drafts go (a failure there leaves their drafts and deletes no input). Every step that
  // removes or replaces a name acts first and checks after: the file it moved aside (by rename or
  // swap) must be the one checked, or it is moved back.
  CommitFailure commit();

  std::size_t size() const { return copies_.size(); }
  bool empty() const { return copies_.empty(); }
  // When the first copy of the group was added.
  std::chrono::steady_clock::time_point started() const { return started_; }
  // Whether a step of the group concerns the DOS name in that directory (the copy's name or its
  // input's), or, with an empty name, any name in it.
  bool concerns(const IndexedDirectory* directory, std::string_view dos) const;

 private:
  // A DOS name in one directory, as the group's steps concern them.
  struct Name {
    const IndexedDirectory* directory;
    std::string dos;
    bool operator==(const Name&) const = default;
  };
  struct NameHash {
    std::size_t operator()(const Name& name) const {
      return std::hash<std::string>()(name.dos) ^ std::hash<const void*>()(name.directory);
    }
  };

  std::vector<GroupedCopy> copies_;
  CopyMemory* memory_ = nullptr;
  std::unordered_set<Name, NameHash> names_;
  std::chrono::steady_clock::time_point started_;
};

}  // namespace veldrano::platform
