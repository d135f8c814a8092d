#include "platform/directory_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <time.h>

#include <cerrno>

namespace veldrano::platform {

DirectoryLock::DirectoryLock(bool (*give_up)(), void (*waiting)())
    : fd_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  if (!fd_) return;
  // Polling keeps the wait open to a break request, which a blocking flock would not see.
  for (bool told = false; ::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0;) {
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
