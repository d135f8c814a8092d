#pragma once
// Which file a name stood for, and how it stood, when it was looked at; and the one comparison
// that tells whether a name still stands for the file read, as it was read.

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

namespace veldrano::platform {

struct FileState {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};  // an edit that keeps the size and puts the time back still moves it
  // Who may read and write it; not part of the comparison.
  mode_t mode = 0;
  uid_t owner = 0;
  gid_t group = 0;

  static FileState of(const struct stat& status);
  bool same_file(const FileState& other) const {
    return device == other.device && inode == other.inode;
  }
  bool operator==(const FileState& other) const;
};

// The refusals of a step on a file that was read, when its name no longer stands for that file
// as it was read. Below zero, so that no errno a system call gives reads as one.
inline constexpr int kOtherFile = -1;    // another file has taken the name
inline constexpr int kFileChanged = -2;  // the same file, changed since it was read
inline constexpr bool not_as_read(int error) {
  return error == kOtherFile || error == kFileChanged;
}

// How the look at a file came after its read.
enum class Look {
  kInPlace,   // under the name it was read by
  kMovedOwn,  // after the run's own move of it, which gave it a new change time
};

// Whether the file a look shows now is the file read, as it was: 0, kOtherFile or kFileChanged.
// Compared by device and inode, then by size, modification time and change time, except the
// change time after a move of the run's own: a look before that move compares it.
int as_read(const FileState& now, const FileState& read, Look look = Look::kInPlace);

}  // namespace veldrano::platform
