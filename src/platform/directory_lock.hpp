#pragma once
// An exclusive lock on the working directory for the length of a run, so two runs in one
// inbound never write the same converted copy at once. It is held on a hidden lock file of the
// program's own, ".veldrano.lock", mode 0600 and owned by the user who runs the program, not on
// the directory itself: a user who may only read the inbound cannot hold it. The kernel drops
// the lock when the process ends; the file stays, so that every run locks the same file.

#include <chrono>

#include "platform/unique_fd.hpp"

namespace veldrano::platform {

inline constexpr const char* kLockFileName = ".veldrano.lock";

class DirectoryLock {
 public:
  // Waits until the lock is had, or until give_up() says to stop waiting (a break request); an
  // interrupted wait goes on. waiting() is called once when another process holds the lock. A
  // directory in which the lock file cannot be made (read-only), or a file system that cannot
  // lock, runs unlocked.
  DirectoryLock(bool (*give_up)(), void (*waiting)());

  // Whether the wait ended by giving up.
  bool gave_up() const { return gave_up_; }
  // How long another process kept it from the lock; zero when nobody did.
  std::chrono::steady_clock::duration waited() const { return waited_; }

 private:
  UniqueFd fd_;
  bool gave_up_ = false;
  std::chrono::steady_clock::duration waited_{};
};

}  // namespace veldrano::platform
