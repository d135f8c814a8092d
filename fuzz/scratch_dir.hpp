#pragma once
// The working directory of the fuzz targets that need files.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace veldrano::fuzz {

// While one input runs, the working directory is a scratch directory of the process's own, so
// that the program's view of its working directory sees only the files the input made. Between
// inputs it is the fuzzer's own again, for its corpus and artifact files.
class InScratchDir {
 public:
  InScratchDir() {
    static const int scratch = [] {
      // In memory where there is such a file system: the converted copies are flushed to
      // stable storage, which would otherwise cost most of the time of an input.
      static std::string path = std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") +
                                "/veldrano-fuzz-XXXXXX";
      if (!mkdtemp(path.data())) abort();
      atexit([] { std::filesystem::remove_all(path); });
      return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }();
    home_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (scratch < 0 || home_ < 0 || fchdir(scratch) != 0) abort();
  }
  ~InScratchDir() {
    if (fchdir(home_) != 0) abort();
    close(home_);
  }
  InScratchDir(const InScratchDir&) = delete;
  InScratchDir& operator=(const InScratchDir&) = delete;

 private:
  int home_;
};

// For LLVMFuzzerInitialize: a crash found inside an input leaves its artifact in the directory
// the fuzzer was started in, not in the scratch directory, unless a prefix was given.
inline void keep_artifacts_where_started(int* argc, char*** argv) {
  for (int i = 1; i < *argc; ++i) {
    if (std::string_view((*argv)[i]).starts_with("-artifact_prefix=")) return;
  }
  static std::string prefix = "-artifact_prefix=" + std::filesystem::current_path().string() + "/";
  static std::vector<char*> arguments((*argv), (*argv) + *argc);
  arguments.insert(arguments.begin() + 1, prefix.data());
  arguments.push_back(nullptr);
  *argc += 1;
  *argv = arguments.data();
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
