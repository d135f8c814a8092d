#pragma once
// An exclusive lock on the working directory for the length of a run, so two runs in one
// inbound never write the same converted copy at once. The kernel drops it when the process
// ends, so there is no lock file to go stale.

#include "platform/unique_fd.hpp"

namespace veldrano::platform {

class DirectoryLock {
 public:
  // Waits until the lock is had, or until give_up() says to stop waiting (a break request); an
  // interrupted wait goes on. waiting() is called once when another process holds the lock. A
  // file system that cannot lock a directory runs unlocked.
  DirectoryLock(bool (*give_up)(), void (*waiting)());

  // Whether the wait ended by giving up.
  bool gave_up() const { return gave_up_; }

 private:
  UniqueFd fd_;
  bool gave_up_ = false;
};

}  // namespace veldrano::platform
