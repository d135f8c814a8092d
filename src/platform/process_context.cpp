#include "platform/process_context.hpp"

#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace veldrano::platform {

bool open_closed_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lower descriptors are open by now, so the open takes the number fd.
    if (::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd) return false;
  }
  return true;
}

int change_directory(const std::string& dir) {
  return ::chdir(dir.c_str()) == 0 ? 0 : errno;
}

std::string current_directory() {
  char path[PATH_MAX];
  return ::getcwd(path, sizeof path) ? std::string(path) : std::string();
}

long process_id() {
  return static_cast<long>(::getpid());
}

std::string local_timestamp() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return local_timestamp(now);
}

std::string local_timestamp(const timespec& at) {
  tm local{};
  ::localtime_r(&at.tv_sec, &local);
  // The sign is printed apart from the digits because an offset of -30 minutes has zero whole
  // hours and would lose it. For tm_gmtoff -12600, offset is -210 and distance 210, printed as
  // -03:30.
  const long offset = local.tm_gmtoff / 60;  // minutes east of UTC
  const long distance = offset < 0 ? -offset : offset;
  char text[48];
  int length = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld",
                             local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                             local.tm_min, local.tm_sec, offset < 0 ? '-' : '+', distance / 60,
                             distance % 60);
  return std::string(text, length > 0 ? static_cast<std::size_t>(length) : 0);
}

std::string error_text(int error) {
  char text[256];
  // The GNU strerror_r may return a fixed string and leave text unused, so its result is taken,
  // not the buffer.
  return ::strerror_r(error, text, sizeof text);
}

std::string user_name(uid_t user) {
  const passwd* entry = ::getpwuid(user);
  return entry ? std::string(entry->pw_name) : std::to_string(user);
}

std::string group_name(gid_t group) {
  const struct group* entry = ::getgrgid(group);
  return entry ? std::string(entry->gr_name) : std::to_string(group);
}

AppendFile open_append(const std::string& path) {
  // Never through a symlink, never waiting for a reader (a FIFO), and only onto a regular file.
  UniqueFd fd(::open(path.c_str(),
                     O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK,
                     0666));
  if (!fd) return {UniqueFd(), errno};
  struct stat status;
  if (::fstat(fd.get(), &status) != 0) return {UniqueFd(), errno};
  // Tested on the open descriptor, so the file checked is the one written to, even if the path
  // changes meanwhile.
  if (!S_ISREG(status.st_mode)) return {UniqueFd(), EINVAL};
  return {std::move(fd), 0};
}

}  // namespace veldrano::platform
