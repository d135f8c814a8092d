#pragma once
// The memory of inputs whose copies were handed on, kept in an SQLite file (write-ahead log,
// flushed at every commit): each input's digest, with its name, what it carried and when. A copy
// is remembered in two steps around its publication, so that a crash at any point neither loses
// an input nor lets one through twice: before the group's copies take their names each is
// entered as pending under its draft's name, one transaction for the group; after that, a pending
// entry whose draft is gone was handed on, and one whose draft is still in the inbound was not.
// A copy that could not be published is forgotten before its draft goes; a draft whose entry
// could not be forgotten is left for the next run, which settles its entry before it removes
// leftovers.

#include <sqlite3.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/unique_fd.hpp"

namespace veldrano::platform {

using Digest = std::array<std::uint8_t, 32>;

class CopyMemory {
 public:
  struct Handed {
    std::string name;     // the input's name
    std::string what;     // what it carried (a ticket's File value)
    std::int64_t at = 0;  // seconds since the epoch
  };
  struct Pending {
    Digest digest;
    std::string name;
    std::string what;
    std::string draft;  // the hidden name the copy waits under in the inbound
  };

  // Opens the memory at path (made when missing, never through a symbolic link) for the run in
  // the working directory, forgets what is older than keep, and settles what a run in this
  // inbound left pending. None, with the reason, when the file cannot be used.
  static std::unique_ptr<CopyMemory> open(const std::string& path, std::chrono::seconds keep,
                                          std::string& why);
  ~CopyMemory();
  CopyMemory(const CopyMemory&) = delete;
  CopyMemory& operator=(const CopyMemory&) = delete;

  const std::string& path() const { return path_; }
  // The input of these bytes handed on within the time kept, if any; error is 0 or the errno.
  std::optional<Handed> find(const Digest& digest, int& error);
  // One transaction: 0 or the errno.
  int enter_pending(std::span<const Pending> copies);
  int forget(std::span<const Digest> digests);

 private:
  CopyMemory(sqlite3* db, std::string path, UniqueFd inbound_fd, std::chrono::seconds keep);
  class Statement;
  int error_of(int code) const;
  // Runs body in one transaction, rolled back when it fails: 0 or the errno.
  int transaction(const std::function<int()>& body);
  // Runs a statement that gives no rows and makes it ready to run again: 0 or the errno.
  int step(Statement& statement);
  int run(const char* sql);
  bool draft_in_inbound(const std::string& draft) const;
  int settle_pending();

  sqlite3* db_;
  std::string path_;
  UniqueFd inbound_fd_;
  std::string inbound_;  // the inbound's device and inode, which pending entries name
  std::chrono::seconds keep_;
};

}  // namespace veldrano::platform
