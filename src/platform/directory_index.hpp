#pragma once
// The case-folding index behind the DOS view: finds the real entry that a DOS name stands for
// without scanning the directory each time. A name is first looked up as it is; one scan of the
// directory, kept up to date with the view's own deletes and renames, then holds only the entries
// that such a lookup cannot find (real names in mixed case, and every real name of a DOS name
// that several fold to), so that n lookups cost O(n) and little memory. When several entries fold
// to one DOS name, the one whose real name equals the DOS name wins, else the first in byte order.

#include <dirent.h>
#include <sys/stat.h>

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

#include "platform/name_watch.hpp"
#include "platform/unique_fd.hpp"

namespace veldrano::platform {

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

// One directory, open for the whole run.
class IndexedDirectory {
 public:
  explicit IndexedDirectory(UniqueFd fd) : fd_(std::move(fd)) {}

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
  // Drops the note: the view made an entry under the DOS name, or needs the note no more.
  void drop_absent(const std::string& dos) { absent_.erase(dos); }
  // Drops the scan, the names known absent and the watch: an outside program may have changed
  // the directory.
  void forget();
  // Ends the watch for the rest of the run, when names are looked up no more.
  void end_watch();

  // Called with the DOS name, the real name and whether it is a directory.
  using Visit = std::function<void(std::string dos, std::string_view real, bool is_directory)>;
  // Reads the directory afresh and visits each visible entry: 0 or the errno.
  int read_entries(const Visit& visit) const;

 private:
  struct Entry {
    std::string dos;
    std::string real;
    bool gone = false;  // deleted or renamed away since it was read
  };

  int scan();
  std::span<Entry> under(std::string_view dos);

  UniqueFd fd_;
  bool scanned_ = false;
  // From one scan, in DOS name then real name order: the visible entries whose real name is
  // neither their DOS name nor its lower-case form, and every entry of a DOS name that more
  // than one real name folds to.
  std::vector<Entry> folded_;
  // The DOS names whose file was removed while other real names folded to them; kept across
  // forget, for the whole run. Only names with case twins, so it stays small.
  std::set<std::string, std::less<>> hidden_;
  // The DOS names known to have no entry, kept true by drop_absent(): not looked up again.
  std::unordered_set<std::string> absent_;
  // Which names nothing holds, once a name was looked up in vain.
  std::optional<NameWatch> watch_;
  bool watch_tried_ = false;
};

// The directories below the working directory, each opened when a path first names it.
class DirectoryIndex {
 public:
  DirectoryIndex();  // the process's working directory is the root

  // The directory that the components name from the root, each the DOS name of a visible
  // directory; nullptr and ENOTDIR when one does not, or the errno the system gave.
  IndexedDirectory* directory(std::span<const std::string_view> components, int& error);
  // Forgets every scan and every directory below the root.
  void forget();
  // Ends every directory's watch.
  void end_watches();

 private:
  int root_error_ = 0;
  // Keyed by the DOS path of the directory below the root ("" for the root, "SUB\INNER").
  std::map<std::string, IndexedDirectory, std::less<>> directories_;
};

}  // namespace veldrano::platform
