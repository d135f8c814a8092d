#pragma once
// The working directory of the fuzz targets that need files: a fresh temporary directory, made
// and entered once per process and removed at its exit.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace veldrano::fuzz {

inline void enter_scratch_dir() {
  static const bool entered = [] {
    static char path[] = "/tmp/veldrano-fuzz-XXXXXX";
    if (!mkdtemp(path) || chdir(path) != 0) abort();
    atexit([] { std::filesystem::remove_all(path); });
    return true;
  }();
  (void)entered;
}

// Replaces the file's content; stops the fuzzer when that cannot be done.
inline void put_file(const char* name, std::string_view bytes) {
  int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) abort();
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n <= 0) abort();
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (close(fd) != 0) abort();
}

// The file's content, or "(missing)" when there is none.
inline std::string file_or_missing(const char* name) {
  int fd = open(name, O_RDONLY);
  if (fd < 0) return "(missing)";
  std::string bytes;
  char buffer[65536];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, n);
  close(fd);
  return bytes;
}

}  // namespace veldrano::fuzz
