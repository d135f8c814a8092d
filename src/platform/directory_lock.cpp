#include "platform/directory_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace veldrano::platform {

namespace {

// The lock file, opened; one that is not a regular file of this user alone (planted by another
// user, or a link) is replaced by a new one.
UniqueFd open_lock_file() {
  for (int attempt = 0; attempt < 10; ++attempt) {
    UniqueFd fd(
        ::open(kLockFileName, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    struct stat status;
    if (fd && ::fstat(fd.get(), &status) == 0 && S_ISREG(status.st_mode) &&
        status.st_uid == ::geteuid() && status.st_nlink == 1) {
      if ((status.st_mode & 07777) != 0600) ::fchmod(fd.get(), 0600);
      return fd;
    }
    if (!fd && errno != ELOOP && errno != EACCES && errno != EPERM && errno != ENXIO) return fd;
    if (::unlink(kLockFileName) != 0 && errno != ENOENT) return UniqueFd();
  }
  return UniqueFd();
}

}  // namespace

DirectoryLock::DirectoryLock(bool (*give_up)(), void (*waiting)()) : fd_(open_lock_file()) {
  if (!fd_) return;
  const auto asked = std::chrono::steady_clock::now();
  // Polling keeps the wait open to a break request, which a blocking flock would not see.
  for (bool told = false; ::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0;
       waited_ = std::chrono::steady_clock::now() - asked) {
    if (errno != EWOULDBLOCK && errno != EINTR) return;
    if (give_up()) {
      gave_up_ = true;
      return;
    }
    if (!told && errno == EWOULDBLOCK) {
      waiting();
      told = true;
    }
    timespec pause{0, 10'000'000};
    nanosleep(&pause, nullptr);
  }
}

}  // namespace veldrano::platform
