#pragma once
// A file system in memory, put in the place of the platform's table of system calls while it
// lives, so that the file steps of a group commit can be run, refused and cut short over it.
// It keeps what is durable apart from what is only done, as a disk does: a file's data is as its
// last fdatasync or fsync left it, a directory's entries as its last fsync left them, and each
// change of an entry since (a create, rename, exchange, link or unlink) waits. A file opened
// with O_TMPFILE has no entry until a link gives it one, which waits as any other change. A power
// cut keeps the durable state and, of the waiting changes, any (each whole, in the order made):
// nothing makes a file system write a directory's changes out in the order they were made, and the
// state with none of them is the one LevelDB's fault-injection environment leaves. One directory,
// open by descriptors of their own; a call on any other descriptor goes to the system.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/system_calls.hpp"

namespace veldrano::testing {

class FakeFileSystem {
 public:
  // The regular files of the directory by name, with their bytes.
  using Files = std::map<std::string, std::string>;

  enum class Kind {
    kOpen,
    kOpenWithoutName,  // O_TMPFILE
    kClose,
    kStat,  // fstat or fstatat
    kRead,
    kDataSync,
    kSync,  // fsync of a file or of the directory
    kWriteOut,
    kRename,
    kRenameNoReplace,
    kExchange,
    kLink,  // by a name, by a descriptor (AT_EMPTY_PATH, name empty) or through /proc
    kUnlink,
  };
  // A call made over the fake: what it was and on what, and the errno it ended with.
  struct Call {
    explicit Call(Kind kind, std::string name = {}, std::string to = {}, bool directory = false)
        : kind(kind), name(std::move(name)), to(std::move(to)), directory(directory) {}
    Kind kind;
    std::string name;        // the entry it named; empty for a call on a descriptor
    std::string to;          // the second entry of a rename, exchange or link
    bool directory = false;  // a call on the directory's own descriptor (kSync: its flush)
    int error = 0;
  };

  FakeFileSystem();   // in the place of the system's calls from here on
  ~FakeFileSystem();  // gives them back
  FakeFileSystem(const FakeFileSystem&) = delete;
  FakeFileSystem& operator=(const FakeFileSystem&) = delete;

  // A new descriptor of the directory.
  int open_directory();
  // A file as if it had been there before: its entry and its bytes durable.
  void put(const std::string& name, std::string_view bytes);
  // Appends to the open file, as a write does: not durable.
  void write(int fd, std::string_view bytes);
  // Rewrites the file in place, then sets its modification time as utimensat does (the change
  // time moves all the same).
  void edit(const std::string& name, std::string_view bytes, const timespec& modified);
  // The entry's status, as fstatat gives it; none when there is no such entry.
  std::optional<struct stat> status(const std::string& name);

  // The regular files as they are now.
  Files files();
  // What a power cut now could leave: the durable entries with any of the waiting changes made,
  // each file with its durable bytes.
  std::set<Files> cut();

  // Asked before each call over the fake, with error 0: the errno to refuse it with, or 0.
  std::function<int(const Call&)> refuse;
  // Told after each call over the fake, with the errno it ended with.
  std::function<void(const Call&)> told;

 private:
  struct Inode {
    bool directory = false;
    std::string data = {};
    std::string durable = {};  // the data as the last flush left it
    mode_t mode = 0;
    timespec modified = {};
    timespec changed = {};
  };
  // One call's change of the directory's entries: each name to an inode, or to none (0).
  using Change = std::vector<std::pair<std::string, ino_t>>;

  static FakeFileSystem* current;
  static platform::SystemCalls calls();

  // The call made: its result, with errno set as the system sets it.
  template <typename Step>
  long make(Call call, Step step);
  bool ours(int fd) const { return open_.contains(fd); }
  ino_t inode_of(const std::string& name) const;
  int new_fd(ino_t inode);
  ino_t new_file(mode_t mode);
  // The file a link names: an entry, or an open file by its descriptor or its link in /proc.
  ino_t linked(int from_fd, const char* from, int flags) const;
  void fill(ino_t inode, struct stat* status) const;
  timespec tick();
  void apply(const Change& change);
  int rename(const std::string& from, const std::string& to, unsigned flags);

  platform::SystemCalls system_;  // the calls it stands in for
  const dev_t device_;            // its own: each fake is a file system of its own
  std::recursive_mutex mutex_;    // the workers of a commit call in together
  std::map<ino_t, Inode> inodes_;
  std::map<std::string, ino_t> entries_;
  std::map<std::string, ino_t> durable_entries_;
  std::vector<Change> waiting_;
  std::map<int, ino_t> open_;
  ino_t next_inode_ = 2;
  int next_fd_ = 1 << 30;  // far above any descriptor the process has
  long clock_ = 0;
};

}  // namespace veldrano::testing
