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

#include <string>
#include <string_view>
#include <vector>

#include "platform/directory_index.hpp"
#include "platform/unique_fd.hpp"

namespace veldrano::platform {

struct Opened {
  UniqueFd fd;           // the open file; none on a refusal
  int error = 0;         // 0, or the errno of the refusal
  bool created = false;  // open_write made a new, empty file
};

struct Found {
  std::vector<std::string> names;  // DOS names, sorted in byte order
  int error = 0;                   // 0, or ENOTDIR when the directory does not exist
};

class DosView {
 public:
  DosView() = default;  // the process's working directory
  DosView(const DosView&) = delete;
  DosView& operator=(const DosView&) = delete;

  // Opens an existing visible regular file read-only.
  Opened open_read(std::string_view full_path);
  // Opens an existing visible regular file write-only without truncating it, or creates a new one
  // under its DOS name (mode 0666 less the umask). Never follows a symlink: an entry of that DOS
  // name that is not a regular file gives EACCES.
  Opened open_write(std::string_view full_path);
  // The visible regular files of the pattern's directory whose DOS names match its last
  // component (DOS wildcards); an empty list when none does.
  Found find(std::string_view full_pattern);
  // Deletes a visible regular file: 0, or ENOENT, EACCES (read-only), ...
  int remove(std::string_view full_path);
  // Gives a visible regular file a new name, created under its DOS name: 0, or ENOENT (source
  // missing), ENOTDIR (a directory missing), EEXIST (any entry of the new DOS name exists), ...
  int rename(std::string_view from_full_path, std::string_view to_full_path);
  // Flushes the directory holding the file to stable storage: 0 or the errno.
  int sync_directory(std::string_view full_path);
  // Forgets everything cached: an outside program may have changed the directory.
  void forget();

 private:
  // A full path name's directory and the visible entry of its last component.
  struct File;
  File locate_file(std::string_view full_path);

  DirectoryIndex index_;
};

}  // namespace veldrano::platform
