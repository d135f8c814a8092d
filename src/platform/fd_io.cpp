/*
 * Repeats write until every byte is accepted or an error ends it, and sets file positions with
 * lseek, handing failures back as errno values.
 */
#include "platform/fd_io.hpp"

#include <unistd.h>

#include <cerrno>

namespace veldrano::platform {

WriteResult write_all(int fd, std::string_view bytes) {
  WriteResult result;
  while (result.written < bytes.size()) {
    ssize_t count = ::write(fd, bytes.data() + result.written, bytes.size() - result.written);
    if (count < 0) {
      if (errno == EINTR) continue;
      result.error = errno;
      break;
    }
    if (count == 0) {  // nothing accepted and no error: give up rather than spin
      result.error = EIO;
      break;
    }
    result.written += static_cast<std::size_t>(count);
  }
  return result;
}

int truncate_to_empty(int fd) {
  if (::ftruncate(fd, 0) != 0) return errno;
  // ftruncate leaves the position alone: a next write at old offset 500 would put 500 zero bytes
  // before it.
  if (::lseek(fd, 0, SEEK_SET) < 0) return errno;
  return 0;
}

int seek_to_end(int fd) {
  return ::lseek(fd, 0, SEEK_END) < 0 ? errno : 0;
}

}  // namespace veldrano::platform
