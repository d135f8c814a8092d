#pragma once
// Points a descriptor (standard output, the printer) at a fresh temporary file for a while and
// collects what was written there.

#include <unistd.h>

#include <cstdio>
#include <string>

namespace veldrano::testing {

class RedirectFd {
 public:
  explicit RedirectFd(int fd) : fd_(fd) {
    std::fflush(stdout);
    saved_ = ::dup(fd_);  // -1 when fd was not open
    file_ = std::tmpfile();
    ::dup2(::fileno(file_), fd_);
  }
  ~RedirectFd() {
    restore();
    std::fclose(file_);
  }
  RedirectFd(const RedirectFd&) = delete;
  RedirectFd& operator=(const RedirectFd&) = delete;

  // Gives the descriptor back and returns what was written to it.
  std::string finish() {
    restore();
    std::string bytes;
    std::rewind(file_);
    for (int c; (c = std::fgetc(file_)) != EOF;) bytes += static_cast<char>(c);
    return bytes;
  }

 private:
  void restore() {
    if (restored_) return;
    restored_ = true;
    if (saved_ >= 0) {
      ::dup2(saved_, fd_);
      ::close(saved_);
    } else {
      ::close(fd_);
    }
  }

  int fd_;
  int saved_;
  std::FILE* file_;
  bool restored_ = false;
};

}  // namespace veldrano::testing
