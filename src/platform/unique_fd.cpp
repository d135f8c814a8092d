#include "platform/unique_fd.hpp"

#include <cerrno>

namespace veldrano::platform {

int UniqueFd::close() {
  if (fd_ < 0) return 0;
  // Linux releases the descriptor even when close reports an error, so it is never retried.
  int result = system_calls.close(std::exchange(fd_, -1));
  return result == 0 ? 0 : errno;
}

}  // namespace veldrano::platform
