#pragma once
// A file descriptor owned by one object and closed when it goes away.

#include <unistd.h>

#include <utility>

#include "platform/system_calls.hpp"

namespace veldrano::platform {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  // Closes the descriptor now; returns 0 or the errno of a failed close.
  int close();
  void reset(int fd = -1) {
    if (fd_ >= 0) system_calls.close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

}  // namespace veldrano::platform
