#pragma once
// The system calls of the file steps of a group commit (see CopyGroup::commit, Draft and the
// renames of file_io), in one table, so that a unit test can run those steps over a file system
// of its own. The program's table holds the system's own calls: each step calls through one
// pointer, as a call into the C library does anyway.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

namespace veldrano::platform {

struct SystemCalls {
  int (*openat)(int directory_fd, const char* name, int flags, mode_t mode);
  int (*close)(int fd);
  int (*fstat)(int fd, struct stat* status);
  int (*fstatat)(int directory_fd, const char* name, struct stat* status, int flags);
  ssize_t (*pread)(int fd, void* data, std::size_t size, off_t offset);
  int (*fdatasync)(int fd);
  int (*fsync)(int fd);
  int (*sync_file_range)(int fd, off_t offset, off_t size, unsigned flags);
  int (*renameat)(int from_fd, const char* from, int to_fd, const char* to);
  int (*renameat2)(int from_fd, const char* from, int to_fd, const char* to, unsigned flags);
  int (*linkat)(int from_fd, const char* from, int to_fd, const char* to, int flags);
  int (*unlinkat)(int directory_fd, const char* name, int flags);
};

// The calls in use: the system's, unless a test has put others in their place.
extern SystemCalls system_calls;

}  // namespace veldrano::platform
