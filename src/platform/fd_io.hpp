#pragma once
// Writing to an open descriptor: all bytes or the errno that stopped it, and the two positioning
// calls the listing command needs.

#include <cstddef>
#include <string_view>

namespace veldrano::platform {

struct WriteResult {
  std::size_t written = 0;  // bytes accepted before an error, or all of them
  int error = 0;            // 0, or the errno of the write that failed
};

// Writes every byte, continuing after short writes and EINTR.
WriteResult write_all(int fd, std::string_view bytes);

// Cuts the file to length 0 and positions at its start: 0 or the errno.
int truncate_to_empty(int fd);
// Positions at the end of the file: 0 or the errno.
int seek_to_end(int fd);

}  // namespace veldrano::platform
