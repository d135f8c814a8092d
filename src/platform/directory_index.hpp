#pragma once
// The case-folding index behind the DOS view: finds the real entry that a DOS name stands for
// without scanning the directory each time. A name is first looked up as it is; one read of the
// directory, kept up to date with the view's own deletes and renames, then holds only the entries
// that such a lookup cannot find (real names in mixed case, and every real name of a DOS name
// that several fold to), so that n lookups cost O(n) and little memory. When several entries fold
// to one DOS name, the one whose real name equals the DOS name wins, else the first in byte order.
// That read is the only one a run makes of a large directory: it also counts the names for the
// watch and keeps the names for the listing, which it serves while the watch shows nothing came
// or went since.

#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/draft.hpp"
#include "platform/file_io.hpp"
#include "platform/name_watch.hpp"
#include "platform/unique_fd.hpp"

namespace veldrano::platform {

// A file of another's that a step of the run moved under a hidden name (out of a swap, or moved
// aside) and that could not go back under its name: put under a free name beside it, or left
// under the hidden one for the next run.
struct Unhidden {
  std::string from;    // its name before
  std::string hidden;  // the hidden name it came to
  std::string now;     // the free name it has now; empty when it stays under the hidden one
  int error = 0;       // why it stays there: the errno of the rename
};
using UnhiddenNote = std::function<void(const Unhidden&)>;

// What the start of a run did with an entry of the form of the run's hidden names (see
// HiddenName) that a killed run left, and why.
struct Leftover {
  enum class Outcome {
    kRemoved,       // a draft: a copy never published, or one in the making
    kNotSwappedIn,  // a swap's draft, not yet swapped in: removed
    kAsChecked,     // moved aside to be deleted, or swapped out by its copy, as checked: removed
    kSameBytes,     // moved aside from a name that holds the same bytes now: removed
    kPutBack,       // moved aside from a name that is free: back under it
    kPutBackFree,   // moved aside from a name another file holds now: under a free name
    kNotCompared,   // moved aside from a name a file holds now, and not comparable with it: left
    kForeign,       // owned by neither the directory's owner nor the run's user: left as it is
  };
  std::string name;  // as it is on disk
  HiddenName::Kind kind = HiddenName::Kind::kDraft;
  Outcome outcome = Outcome::kRemoved;
  std::string from = {};  // the name it was moved aside from, for any kind but a draft
  std::string now = {};   // kPutBack, kPutBackFree: the name it has now
  uid_t owner = 0;        // kForeign: its owner
  int error = 0;          // 0, or the errno of the step that failed (the file stays as it is)
};

struct Leftovers {
  std::vector<Leftover> handled;
  int error = 0;  // 0 or the errno of the directory's read
};

// Visits every entry of the open directory as readdir gives it: 0 or the errno.
int for_each_entry(int directory_fd, const std::function<void(const struct dirent&)>& visit);

// A visible entry (a regular file or a real directory, never a symlink) found under a DOS name.
struct Located {
  std::string real;    // its name on disk
  struct stat status;  // as lstat gives it
};

struct Lookup {
  std::optional<Located> entry;  // none when nothing visible has the DOS name
  int error = 0;                 // an errno other than a plain miss
  bool name_taken = false;       // some entry, visible or not, has exactly the DOS name
};

// The DOS names of a directory's visible entries, in the order the directory gives them.
struct Listing {
  std::deque<std::string> files;
  std::deque<std::string> directories;
  int error = 0;  // 0 or the errno of the read
};

// One directory, open for the whole run.
class IndexedDirectory {
 public:
  // The note, when given, outlives the directory.
  explicit IndexedDirectory(UniqueFd fd, const UnhiddenNote* note = nullptr)
      : fd_(std::move(fd)), note_(note) {}

  int fd() const { return fd_.get(); }

  // The visible entry that the DOS name stands for.
  Lookup locate(const std::string& dos);
  // Notes that the entry of this real name under the DOS name was deleted or renamed away. Other
  // real names folding to that DOS name stay hidden from then on: the DOS name stands for nothing
  // until a file of exactly that name appears (one the program creates under it).
  void removed(const std::string& dos, const std::string& real);
  // Whether a removal has hidden the DOS name's other real names.
  bool hidden(const std::string& dos) const;
  // Notes that nothing has the DOS name, which the view is about to give a file: lookups then
  // find nothing without asking the system, until drop_absent or forget.
  void absent(const std::string& dos) { absent_.insert(dos); }
  // Drops the note: the view made an entry under the DOS name (or makes it next), or needs the
  // note no more.
  void drop_absent(const std::string& dos) {
    absent_.erase(dos);
    if (watch_) watch_->made();
  }
  // Drops the index, the names known absent, the kept listing and the watch: an outside program
  // may have changed the directory.
  void forget();
  // Ends the watch for the rest of the run, when names are looked up no more.
  void end_watch();

  // Deals with the regular files whose names have the form of the run's hidden names, those a
  // killed run left, in the read that fills the index and, as a listing follows at once, keeps
  // the names for it. Only files of the directory's owner or of the run's user are touched. A
  // draft goes, and so does a swap's draft (its inode is the one the name tells: the file it was
  // to replace still holds the name), a file moved aside to be deleted that is as it was checked
  // (its copy was published before), and one swapped out for a copy that is as it was checked
  // (its copy took the name). Any other file moved aside goes back under its name when that is
  // free, is removed when that name holds the same bytes, and else takes a free name beside it.
  Leftovers handle_leftovers();
  // Puts a file that a step of the run moved from `name` to a hidden name back under its name
  // when that is free, else under a free name beside it, which the note is told of (as it is when
  // the file stays where it is): the name it has now, or the errno.
  Renamed unhide(const std::string& hidden, const std::string& name);
  // The visible entries whose DOS names are wanted: the names the last read kept, when the watch
  // shows that no name came or went since that read began, else from a read made now (which
  // refills the index). The kept names go with it, as a directory is listed once.
  Listing list(const std::function<bool(std::string_view dos)>& wanted);
  // How many times the directory has been read.
  std::size_t reads() const { return reads_; }

 private:
  struct Entry {
    std::string dos;
    std::string real;
    bool gone = false;  // deleted or renamed away since it was read
  };

  // What one read keeps besides the index.
  struct Keep {
    const std::function<bool(std::string_view)>* wanted = nullptr;  // names for a listing
    Listing* listing = nullptr;
    std::vector<std::string>* drafts = nullptr;  // names of the draft form
  };
  // Reads the directory afresh: refills the index, counts the names for a watch that begins with
  // it, and keeps what `keep` asks for. 0 or the errno.
  int read(const Keep& keep);
  int scan();
  // Begins the watch, unless one was tried already: its count is made by the next read.
  void watch_from_here();
  std::span<Entry> under(std::string_view dos);
  Leftover handle_leftover(const std::string& name, const struct stat& status);

  UniqueFd fd_;
  const UnhiddenNote* note_;
  bool scanned_ = false;
  std::size_t reads_ = 0;
  // From one read, in DOS name then real name order: the visible entries whose real name is
  // neither their DOS name nor its lower-case form, and every entry of a DOS name that more
  // than one real name folds to.
  std::vector<Entry> folded_;
  // The DOS names whose file was removed while other real names folded to them; kept across
  // forget, for the whole run. Only names with case twins, so it stays small.
  std::set<std::string, std::less<>> hidden_;
  // The DOS names known to have no entry, kept true by drop_absent(): not looked up again.
  std::unordered_set<std::string> absent_;
  // Which names nothing holds, counted from the first read on.
  std::optional<NameWatch> watch_;
  bool watch_tried_ = false;
  bool counting_ = false;  // the watch waits for the next read's count
  // The watch's count of changes when the last read began; none without a watch.
  std::optional<std::uint64_t> began_changes_;
  // The names a read kept for the listing, and the watch's count of changes when it began.
  std::optional<Listing> kept_;
  std::uint64_t kept_changes_ = 0;
};

// The directories below the working directory, each opened when a path first names it.
class DirectoryIndex {
 public:
  DirectoryIndex();  // the process's working directory is the root
  DirectoryIndex(const DirectoryIndex&) = delete;
  DirectoryIndex& operator=(const DirectoryIndex&) = delete;

  // The directory that the components name from the root, each the DOS name of a visible
  // directory; nullptr and ENOTDIR when one does not, or the errno the system gave.
  IndexedDirectory* directory(std::span<const std::string_view> components, int& error);
  // Forgets every scan and every directory below the root.
  void forget();
  // Ends every directory's watch.
  void end_watches();
  // Told of every file a directory's unhide could not put back under its own name.
  void set_unhidden_note(UnhiddenNote note) { note_ = std::move(note); }

 private:
  UnhiddenNote note_;
  int root_error_ = 0;
  // Keyed by the DOS path of the directory below the root ("" for the root, "SUB\INNER").
  std::map<std::string, IndexedDirectory, std::less<>> directories_;
};

}  // namespace veldrano::platform
