#pragma once
// The terminal seen from the standard streams: whether they are one, its size, where its cursor
// stands, and one key read for the closing prompt.

#include <optional>

namespace veldrano::platform {

bool is_terminal(int fd);

struct TerminalSize {
  int columns = 0;
  int rows = 0;
};
// The size of the terminal on fd; nullopt when fd is no terminal or does not tell.
std::optional<TerminalSize> terminal_size(int fd);

struct CursorPosition {
  int line = 0;  // from 1
  int column = 0;
};
// Asks the terminal on standard output where its cursor is (a device status report, answered
// within a short time); nullopt when there is no such terminal or it does not answer.
std::optional<CursorPosition> query_cursor_position();

// Waits for one key on the terminal of standard input: discards keys typed ahead, reads one
// key without echo, discards whatever else was typed, and restores the terminal's mode.
void wait_for_key();

}  // namespace veldrano::platform
