#pragma once
// An exclusive lock on the working directory for the length of a run, so two runs in one
// inbound never write the same converted copy at once, whoever runs them. It is held on one
// hidden lock file, ".veldrano.lock", not on the directory itself: a user who may only read the
// inbound cannot hold it. The file has the inbound's owner and group and a mode that lets exactly
// them open it (0660 when the group may write the inbound, else 0600). It is made under a draft's
// name and then given its own, never replacing a file, so no run sees it half made; no run
// unlinks, replaces, chowns or chmods it, but that the inbound's owner lets the group into an old
// lock file of its own (0600). The kernel drops the lock when the process ends; the file stays.

#include <chrono>
#include <string>

#include "platform/unique_fd.hpp"

namespace veldrano::platform {

inline constexpr const char* kLockFileName = ".veldrano.lock";

// Why a run would be refused the lock, found without making, opening for writing or locking it:
// "cannot take the lock PATH: what is wrong; how to mend it", or empty when a run could take it
// (another run may hold it: a run then waits).
std::string lock_refusal();

class DirectoryLock {
 public:
  // Waits until the lock is had, or until give_up() says to stop waiting (a break request); an
  // interrupted wait goes on. waiting() is called once when another process holds the lock. A
  // lock that cannot be had (the file is not a regular file, it cannot be opened or made, the
  // file system cannot lock it) is refused without a wait, and one that has other names than
  // its own (a hard link) once it is had: the run may not go on. A draft's name left on it by a
  // run that published it is removed under the lock.
  DirectoryLock(bool (*give_up)(), void (*waiting)());

  // Why the lock was refused and how to mend it; empty when it is held or the wait was given up.
  const std::string& refusal() const { return refusal_; }
  // Whether the wait ended by giving up.
  bool gave_up() const { return gave_up_; }
  // How long another process kept it from the lock; zero when nobody did.
  std::chrono::steady_clock::duration waited() const { return waited_; }

 private:
  // Empty once the lock is had or the wait given up; else why the file system cannot lock.
  std::string wait_for_lock(bool (*give_up)(), void (*waiting)());

  UniqueFd fd_;
  std::string refusal_;
  bool gave_up_ = false;
  std::chrono::steady_clock::duration waited_{};
};

}  // namespace veldrano::platform
