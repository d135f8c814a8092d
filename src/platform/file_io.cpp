#include "platform/file_io.hpp"

#include <limits.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace veldrano::platform {

namespace {

Transfer transfer_result(ssize_t result) {
  if (result < 0) return {0, errno};
  return {static_cast<std::size_t>(result), 0};
}

}  // namespace

Transfer read_some(int fd, void* data, std::size_t size) {
  ssize_t result;
  do {
    result = ::read(fd, data, size);
  } while (result < 0 && errno == EINTR);
  return transfer_result(result);
}

Transfer write_some(int fd, const void* data, std::size_t size) {
  ssize_t result;
  do {
    result = ::write(fd, data, size);
  } while (result < 0 && errno == EINTR);
  return transfer_result(result);
}

WriteResult write_all(int fd, std::string_view bytes) {
  WriteResult result;
  while (result.written < bytes.size()) {
    Transfer step = write_some(fd, bytes.data() + result.written, bytes.size() - result.written);
    if (step.error != 0 || step.count == 0) {
      // Nothing accepted and no error reported: give up rather than spin.
      result.error = step.error != 0 ? step.error : EIO;
      break;
    }
    result.written += step.count;
  }
  return result;
}

WriteResult write_all_giving_way(int fd, std::string_view bytes, bool (*give_way)()) {
  constexpr int kPollMilliseconds = 100;
  WriteResult result;
  while (result.written < bytes.size()) {
    pollfd room{fd, POLLOUT, 0};
    int ready = ::poll(&room, 1, kPollMilliseconds);
    if (ready < 0 && errno != EINTR) {
      result.error = errno;
      break;
    }
    if (ready <= 0) {
      if (give_way()) {
        result.error = EINTR;
        break;
      }
      continue;
    }
    // A piece no larger than PIPE_BUF fits whenever a pipe reports room.
    std::size_t piece = std::min<std::size_t>(bytes.size() - result.written, PIPE_BUF);
    WriteResult step = write_all(fd, bytes.substr(result.written, piece));
    result.written += step.written;
    if (step.error != 0) {
      result.error = step.error;
      break;
    }
  }
  return result;
}

bool never_waits(int fd) {
  struct stat status;
  if (::fstat(fd, &status) != 0) return false;
  return S_ISREG(status.st_mode) ||
         (S_ISCHR(status.st_mode) && major(status.st_rdev) == 1 && minor(status.st_rdev) == 3);
}

int truncate_to(int fd, std::int64_t length) {
  int result;
  do {
    result = ::ftruncate(fd, length);
  } while (result < 0 && errno == EINTR);
  return result == 0 ? 0 : errno;
}

Seek seek_to_end(int fd) {
  off_t offset = ::lseek(fd, 0, SEEK_END);
  if (offset < 0) return {0, errno};
  return {offset, 0};
}

int sync_file(int fd) {
  return ::fsync(fd) == 0 ? 0 : errno;
}

std::uint64_t file_size_limit() {
  static const std::uint64_t limit = [] {
    struct rlimit size {};
    if (::getrlimit(RLIMIT_FSIZE, &size) != 0 || size.rlim_cur == RLIM_INFINITY)
      return ~std::uint64_t{0};
    return static_cast<std::uint64_t>(size.rlim_cur);
  }();
  return limit;
}

}  // namespace veldrano::platform
