#pragma once
// The DOS view of the working directory. The program's DOS world is its working directory: the
// current drive is C and the working directory is the root "C:\". An entry is visible when it is
// a regular file (or, for directory components, a real directory; never a symlink, device or a
// name beginning with a dot) whose name is a valid single DOS name; its DOS name is the upper-cased
// 8.3 form. Invisible entries are never listed, opened, deleted or renamed. When several entries
// fold to one DOS name, the one whose real name equals the DOS name wins, else the first in byte
// order. Names are found through the directory index, which the view keeps up to date with its own
// changes.
//
// Full path names are those the name rules give: "C:\" followed by components separated by '\'
// or '/'. Every call reports a refusal as an errno value: ENOENT for a missing file, ENOTDIR for a
// missing directory in the path, EACCES for access refused (also a read-only file, that is one
// without its owner's write bit, even for root), and otherwise what the system call gave.

#include <sys/stat.h>

#include <cerrno>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/directory_index.hpp"
#include "platform/draft.hpp"
#include "platform/unique_fd.hpp"

namespace veldrano::platform {

// Which file a name stood for, and how it stood, when it was looked at.
struct FileState {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};

  static FileState of(const struct stat& status);
  bool same_file(const FileState& other) const {
    return device == other.device && inode == other.inode;
  }
  bool operator==(const FileState& other) const;
};

struct Opened {
  UniqueFd fd;        // the open file; none on a refusal
  int error = 0;      // 0, or the errno of the refusal
  FileState state{};  // the file as it was opened
};

// The refusals of a delete or replace of a file that was read, when its name no longer stands
// for that file as it was read.
inline constexpr int kOtherFile = ESTALE;       // another file has taken the name
inline constexpr int kFileChanged = ECANCELED;  // the same file, changed since it was read

// A draft of a file to be published under a full path name.
struct OpenedDraft {
  Draft draft;    // none on a refusal
  int error = 0;  // 0, or the errno of the refusal
};

// What publication does with a file the final name already holds.
enum class Replace {
  kAlways,        // the new file replaces it
  kSameBytesOnly  // only a file of the same bytes is replaced; any other gives EEXIST
};

// DOS names in byte order. A deque, so that a listing of many names grows in pieces and never
// holds two copies of itself while it grows.
using DosNames = std::deque<std::string>;

struct Found {
  DosNames names;  // DOS names, sorted in byte order
  int error = 0;   // 0, or ENOTDIR when the directory does not exist
};

class DosView {
 public:
  DosView() = default;  // the process's working directory
  DosView(const DosView&) = delete;
  DosView& operator=(const DosView&) = delete;

  // Opens an existing visible regular file read-only.
  Opened open_read(std::string_view full_path);
  // The state of the visible regular file of that name, or ENOENT.
  struct Stated {
    FileState state;
    int error = 0;
  };
  Stated state(std::string_view full_path);
  // Starts a draft of a file to be published under the full path name: the name must be a DOS
  // name, its directory must exist, and any visible entry of that DOS name must be a regular file
  // with its owner's write bit (else EACCES).
  OpenedDraft open_draft(std::string_view full_path);
  // Publishes the draft under its final name by one rename: onto the visible file of that DOS
  // name (keeping its real name) as the rule says, or as a new file under the DOS name. The
  // draft's data is not flushed here. 0, or EEXIST (other bytes under kSameBytesOnly, or an entry
  // appeared), EACCES (an entry that is not a writable regular file), ...
  int publish(Draft& draft, std::string_view full_path, Replace rule);
  // The visible regular files of the pattern's directory whose DOS names match its last
  // component (DOS wildcards); an empty list when none does.
  Found find(std::string_view full_pattern);
  // Deletes a visible regular file: 0, or ENOENT, EACCES (read-only), ... Given the state of the
  // file as it was read, the name must still stand for that file unchanged: else kOtherFile or
  // kFileChanged, and nothing is deleted.
  int remove(std::string_view full_path, const FileState* read = nullptr);
  // Renames a visible regular file onto an existing one in one step, replacing it; the name
  // replaced must stand for the file as it was read (kOtherFile, kFileChanged) and have its
  // owner's write bit (EACCES). 0, or ENOENT when either file is missing, ...
  int replace(std::string_view from_full_path, std::string_view to_full_path,
              const FileState& read);
  // Gives a visible regular file a new name, created under its DOS name: 0, or ENOENT (source
  // missing), ENOTDIR (a directory missing), EEXIST (any entry of the new DOS name exists), ...
  int rename(std::string_view from_full_path, std::string_view to_full_path);
  // Flushes the directory holding the file to stable storage: 0 or the errno.
  int sync_directory(std::string_view full_path);
  // Forgets everything cached: an outside program may have changed the directory. The group is
  // committed first (callers commit it before anything outside can act).
  void forget();
  // Names are looked up no more (the run is ending): the directories' watches go before the last
  // commit, so that the kernel frees them while it runs, and its renames are not reported.
  void end_watches() { index_.end_watches(); }

  // Whether a copy published under the first name and then renamed onto the second, the file
  // read, would pass every check and could be made: nothing holds the first name, the second
  // still is the writable regular file read, as it was read, and the directories are writable.
  bool could_put_back(std::string_view copy_full_path, std::string_view input_full_path,
                      const FileState& read);

  // Group commit. publish_grouped makes publish's checks now (a kSameBytesOnly final name holding
  // other bytes gives EEXIST), closes the draft (its errno) and keeps it in the group; the delete
  // of the input read for it, or the one-step replace of that input by it, then joins it, once
  // checked as now. commit() carries the group out: the drafts' data flushed to stable storage
  // (syncfs of their file system), each copy renamed onto its final name, the directories
  // flushed, and only then the inputs deleted. Looking up any name that a step of the group
  // concerns commits the group first, so every lookup sees each step as done.
  int publish_grouped(Draft& draft, std::string_view full_path, Replace rule);
  // 0, or the errno of the first step that failed: a failed flush publishes nothing and deletes
  // nothing (every draft is removed); after a failed rename the copies renamed before it stay and
  // their inputs go. An input that no longer is the file read, as it was read, stays.
  int commit();
  std::size_t group_size() const { return group_.size(); }
  // Removes the drafts a killed run left in the working directory: 0 or the errno.
  int remove_leftover_drafts();

 private:
  // A full path name's directory and the visible entry of its last component.
  struct File;
  File locate_file(std::string_view full_path);
  // A copy waiting in the group, and what becomes of its input.
  struct Pending {
    enum class Then { kNothing, kDelete, kPutBack };
    Draft draft;
    IndexedDirectory* directory = nullptr;
    std::string dos;       // its final DOS name
    std::string replaced;  // the real name of the file of the same bytes it replaces, or empty
    Then then = Then::kNothing;
    IndexedDirectory* input_directory = nullptr;
    std::string input_dos;
    std::string input_real;
    FileState read;  // the input as it was read
  };
  // Commits the group when a step of it concerns the DOS name: 0 or the commit's errno.
  int settle(const IndexedDirectory* directory, std::string_view dos);
  int publish_pending(Pending& copy);
  int retire_pending(Pending& copy);

  // A DOS name in one directory, as the group's steps concern them.
  struct GroupName {
    const IndexedDirectory* directory;
    std::string dos;
    bool operator==(const GroupName&) const = default;
  };
  struct GroupNameHash {
    std::size_t operator()(const GroupName& name) const {
      return std::hash<std::string>()(name.dos) ^ std::hash<const void*>()(name.directory);
    }
  };

  DirectoryIndex index_;
  std::vector<Pending> group_;
  std::unordered_set<GroupName, GroupNameHash> group_names_;
};

}  // namespace veldrano::platform
