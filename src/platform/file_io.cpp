#include "platform/file_io.hpp"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/system_calls.hpp"
#include "platform/workers.hpp"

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
    // Each turn starts after the bytes already accepted: if 4 of 10 went out, the next write
    // offers the 6 from offset 4.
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
    // A timeout (0) and an interrupted poll (-1 with EINTR) both lead to the question, so a signal
    // gets its answer without waiting out the 100 ms.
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
    // Counted before the error is looked at, so written includes the part of a piece that went out
    // before the failure.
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
  // Device 1:3 is the null device on Linux. Other character devices, such as /dev/zero, get false,
  // as does a descriptor that fstat refuses.
  return S_ISREG(status.st_mode) ||
         (S_ISCHR(status.st_mode) && major(status.st_rdev) == 1 && minor(status.st_rdev) == 3);
}

bool has_room(int fd) {
  pollfd room{fd, POLLOUT, 0};
  return ::poll(&room, 1, 0) != 0;
}

void start_writeout(int fd) {
  system_calls.sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

// A few flushes go out one after the other; more are shared among workers, one for each 16.
int sync_data_together(std::span<const int> fds) {
  constexpr std::size_t kFlushesPerWorker = 16;
  std::atomic<int> first_error{0};
  run_on_workers(fds.size(), kFlushesPerWorker, [&](std::size_t i) {
    if (system_calls.fdatasync(fds[i]) != 0) {
      int expected = 0;
      first_error.compare_exchange_strong(expected, errno);
    }
  });
  return first_error.load();
}

bool lacks_feature(int error) {
  return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

bool cannot_link(int error) {
  return error == EPERM || lacks_feature(error);
}

int exchange(int from_fd, const char* from, int to_fd, const char* to) {
  return system_calls.renameat2(from_fd, from, to_fd, to, RENAME_EXCHANGE) == 0 ? 0 : errno;
}

namespace {

// A plain rename onto a name seen free just before: 0 or the errno (EEXIST when it is taken).
int rename_onto_free_name(int from_fd, const char* from, int to_fd, const char* to) {
  struct stat status;
  if (system_calls.fstatat(to_fd, to, &status, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  return system_calls.renameat(from_fd, from, to_fd, to) == 0 ? 0 : errno;
}

// The names a mailer would give a file arriving under a taken name, after the name itself.
std::vector<std::string> free_name_candidates(const std::string& name) {
  std::vector<std::string> names = {name};
  const std::size_t dot = std::min(name.find('.'), name.size());
  for (std::size_t digits = 1; digits <= std::min<std::size_t>(3, dot); ++digits) {
    int count = 1;
    for (std::size_t i = 0; i < digits; ++i) count *= 10;
    for (int number = 0; number < count; ++number) {
      std::string text = std::to_string(number);
      text.insert(0, digits - text.size(), '0');
      names.push_back(name.substr(0, dot - digits) + text + name.substr(dot));
    }
  }
  return names;
}

}  // namespace

int rename_no_replace(int from_fd, const char* from, int to_fd, const char* to) {
  if (system_calls.renameat2(from_fd, from, to_fd, to, RENAME_NOREPLACE) == 0) return 0;
  if (!lacks_feature(errno)) return errno;
  if (system_calls.linkat(from_fd, from, to_fd, to, 0) != 0) {
    if (!cannot_link(errno)) return errno;
    return rename_onto_free_name(from_fd, from, to_fd, to);
  }
  if (system_calls.unlinkat(from_fd, from, 0) != 0) {
    int error = errno;
    system_calls.unlinkat(to_fd, to, 0);
    return error;
  }
  return 0;
}

int move_to_own_name(int from_fd, const char* from, int to_fd, const char* to) {
  if (system_calls.renameat2(from_fd, from, to_fd, to, RENAME_NOREPLACE) == 0) return 0;
  if (!lacks_feature(errno)) return errno;
  return rename_onto_free_name(from_fd, from, to_fd, to);
}

Renamed rename_to_free_name(int from_fd, const char* from, int to_fd, const std::string& name) {
  struct stat status;
  for (std::string& candidate : free_name_candidates(name)) {
    if (system_calls.fstatat(to_fd, candidate.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) continue;
    if (int error = rename_no_replace(from_fd, from, to_fd, candidate.c_str())) {
      if (error == EEXIST) continue;
      return {error, {}};
    }
    return {0, std::move(candidate)};
  }
  return {EEXIST, {}};
}

int open_regular(int directory_fd, const char* name, struct stat* status) {
  const int fd =
      system_calls.openat(directory_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0) return -1;
  struct stat own;
  struct stat& checked = status ? *status : own;
  const bool stated = system_calls.fstat(fd, &checked) == 0;
  const int error = !stated ? errno : S_ISREG(checked.st_mode) ? 0 : EACCES;
  if (error == 0) return fd;
  system_calls.close(fd);
  errno = error;
  return -1;
}

int same_bytes(int a, int b) {
  struct stat first, second;
  if (system_calls.fstat(a, &first) != 0 || system_calls.fstat(b, &second) != 0) return -1;
  if (first.st_size != second.st_size) return 0;
  std::vector<char> left(64 * 1024), right(64 * 1024);
  for (off_t offset = 0; offset < first.st_size;) {
    ssize_t count = system_calls.pread(a, left.data(), left.size(), offset);
    if (count <= 0) return count < 0 ? -1 : 0;
    ssize_t other = system_calls.pread(b, right.data(), static_cast<std::size_t>(count), offset);
    if (other < 0) return -1;
    if (other != count || std::memcmp(left.data(), right.data(), static_cast<std::size_t>(count)))
      return 0;
    offset += count;
  }
  return 1;
}

namespace {

// Whether the open file holds exactly these bytes: 1, 0, or -1 with errno set.
int holds_bytes(int fd, std::string_view bytes) {
  struct stat status;
  if (system_calls.fstat(fd, &status) != 0) return -1;
  if (static_cast<std::uint64_t>(status.st_size) != bytes.size()) return 0;
  std::vector<char> piece(64 * 1024);
  for (std::size_t offset = 0; offset < bytes.size();) {
    ssize_t count = system_calls.pread(fd, piece.data(), piece.size(), static_cast<off_t>(offset));
    if (count <= 0) return count < 0 ? -1 : 0;
    if (std::memcmp(piece.data(), bytes.data() + offset, static_cast<std::size_t>(count)) != 0)
      return 0;
    offset += static_cast<std::size_t>(count);
  }
  return 1;
}

// The comparison with the directory's regular file of that name, opened for it.
template <typename Compare>
int compare_with(int directory_fd, const char* name, Compare compare) {
  const int file = open_regular(directory_fd, name);
  if (file < 0) {
    if (errno == ELOOP) errno = EACCES;
    return -1;
  }
  const int same = compare(file);
  const int error = errno;
  system_calls.close(file);
  errno = error;
  return same;
}

}  // namespace

int same_bytes_as(int directory_fd, const char* name, int fd) {
  return compare_with(directory_fd, name, [fd](int file) { return same_bytes(file, fd); });
}

int same_bytes_as(int directory_fd, const char* name, std::string_view bytes) {
  return compare_with(directory_fd, name, [bytes](int file) { return holds_bytes(file, bytes); });
}

namespace {

// The process's own limit of a resource; all ones when there is none.
std::uint64_t soft_limit(int resource) {
  struct rlimit limit {};
  // A failed query counts as no limit, so callers can compare against the result without a special
  // case.
  if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return ~std::uint64_t{0};
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

}  // namespace

std::uint64_t open_file_limit() {
  // Initialised on the first call, even with several threads calling; a limit changed after that
  // is not noticed.
  static const std::uint64_t limit = soft_limit(RLIMIT_NOFILE);
  return limit;
}

std::uint64_t file_size_limit() {
  static const std::uint64_t limit = soft_limit(RLIMIT_FSIZE);
  return limit;
}

std::optional<Room> room_in_working_directory() {
  struct statvfs system;
  if (::statvfs(".", &system) != 0) return std::nullopt;
  // The blocks kept for the superuser are its to use.
  const std::uint64_t blocks = ::geteuid() == 0 ? system.f_bfree : system.f_bavail;
  const std::uint64_t block = system.f_frsize != 0 ? system.f_frsize : system.f_bsize;
  return Room{blocks * block, block != 0 ? block : 1};
}

}  // namespace veldrano::platform
