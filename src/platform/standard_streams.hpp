#pragma once
// Standard input and output as the failure machinery sees them.

#include <string_view>

namespace veldrano::platform {

// Writes all bytes to a descriptor (EINTR retried); 0 or the errno of the failed write.
int write_all(int fd, std::string_view bytes);
// Whether the descriptor is a terminal (the console).
bool is_console(int fd);
// The closing prompt's key read on the terminal of standard input: waits a short moment,
// discards type-ahead, reads one key without echo, discards the rest, restores the mode.
void wait_for_key();

}  // namespace veldrano::platform
