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
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/directory_index.hpp"
#include "platform/draft.hpp"
#include "platform/file_state.hpp"
#include "platform/unique_fd.hpp"

namespace veldrano::platform {

struct Opened {
  UniqueFd fd;         // the open file; none on a refusal
  int error = 0;       // 0, or the errno of the refusal
  FileState state{};   // the file as it was opened
  std::string real{};  // its name on disk
};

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

struct GroupedCopy;
enum class InputFate;

// Told before the view looks up a DOS name in a directory (an empty name for a search of the
// whole directory), so that steps waiting for that name can be carried out first: 0, or the errno
// (or kOtherFile, kFileChanged) that the lookup then reports. It returns what fails; it never
// throws.
using LookupHook = std::function<int(const IndexedDirectory* directory, std::string_view dos)>;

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
  // The draft is made with the mode (less the umask).
  OpenedDraft open_draft(std::string_view full_path, mode_t mode = 0666);
  // Publishes the draft under its final name by one rename: onto the visible file of that DOS
  // name (keeping its real name) as the rule says, or as a new file under the DOS name. Under
  // kSameBytesOnly the file it replaces is swapped out and checked after (Draft::swap_in). The
  // draft's data is not flushed here. 0, or EEXIST (other bytes under kSameBytesOnly, or an entry
  // appeared), EACCES (an entry that is not a writable regular file), ...
  int publish(Draft& draft, std::string_view full_path, Replace rule);
  // The visible regular files of the pattern's directory whose DOS names match its last
  // component (DOS wildcards); an empty list when none does.
  Found find(std::string_view full_pattern);
  // Moves the visible regular file into the open directory (of the same file system), under its
  // real name or, where that is taken, under the first free name as a mailer gives one (the
  // last character of the name before the dot replaced by a digit, then the last two, ...).
  // The file must be the one expected, as it was (see as_read); then it acts first and checks
  // after: the file is moved aside under a hidden name of the run's own, and one that is not the
  // one expected there is moved back, as is the file when it cannot be moved on. The name it has
  // there, or the errno (kOtherFile or kFileChanged for another file than the one expected, or
  // for that file changed, with the name that file has now in the working directory; EEXIST when
  // no free name is left, EXDEV for a directory on another file system, ...).
  struct Moved {
    int error = 0;
    std::string name;
  };
  Moved move_into(std::string_view full_path, int directory_fd, const FileState& expected);
  // Removes the file of that name, which must be the file read, unchanged: moved aside first,
  // checked, then removed, or moved back. 0 or the errno (kOtherFile, kFileChanged, EACCES for a
  // read-only file, ...).
  int remove_as_read(std::string_view full_path, const FileState& read);
  // Forgets everything cached: an outside program may have changed the directory. No copy may
  // wait in a group then: it holds directories of the index.
  void forget() {
    index_.forget();
    write_refusals_.clear();
  }
  // Names are looked up no more (the run is ending): the directories' watches go before the last
  // commit, so that the kernel frees them while it runs, and its renames are not reported.
  void end_watches() { index_.end_watches(); }

  // The dry checks of a converted copy's steps, made now without acting, as the steps make them:
  // the draft's open under the name (the refusal open_draft gives), its publish with these bytes
  // (EEXIST for an entry of other bytes; replaces tells that a file of the same bytes goes), and
  // deleting or replacing the input read (kOtherFile, kFileChanged, EACCES, ...). Each also asks
  // for the directory's write permission (EACCES), which the step itself finds out by acting.
  struct CopyCheck {
    int open = 0;
    int publish = 0;
    bool replaces = false;
  };
  CopyCheck copy_refusal(std::string_view full_path, std::string_view bytes);
  int input_refusal(std::string_view full_path, const FileState& read);

  // For the group of copies (see CopyGroup). aim_copy makes publish's checks now (a
  // kSameBytesOnly final name holding other bytes gives EEXIST) and sets the copy's final name;
  // aim_input makes the checks of a delete or replace of the input read (kOtherFile,
  // kFileChanged, EACCES, ...) and sets the input and its fate. 0 or the errno of the refusal.
  int aim_copy(GroupedCopy& copy, std::string_view full_path, Replace rule);
  int aim_input(GroupedCopy& copy, std::string_view full_path, InputFate fate,
                const FileState& read);
  // The one told before every lookup; none by default.
  void set_lookup_hook(LookupHook hook) { hook_ = std::move(hook); }
  // The one told of each file that a step could not put back under its own name after moving it
  // under a hidden one (see IndexedDirectory::unhide); none by default.
  void set_unhidden_note(UnhiddenNote note) { index_.set_unhidden_note(std::move(note)); }
  // Deals with what a killed run left in the working directory under its hidden names (see
  // IndexedDirectory::handle_leftovers).
  Leftovers handle_leftovers();

 private:
  // A full path name's directory and the visible entry of its last component.
  struct File;
  File locate_file(std::string_view full_path);
  static int draft_refusal(const File& file);
  static int input_refusal(const File& file, const FileState& read);

  // What refuses the run making and removing entries in the directory (0, EACCES, EROFS), asked
  // once per directory: the dry checks ask it for every ticket, and the acting steps find a
  // change out by acting.
  int write_refusal(const IndexedDirectory& directory);

  DirectoryIndex index_;
  std::unordered_map<const IndexedDirectory*, int> write_refusals_;
  LookupHook hook_;
};

}  // namespace veldrano::platform
