#pragma once
// The terminal seen from the standard streams: whether they are one, its size, where its cursor
// stands, its mode for the run, and one key read for the closing prompt.

#include <termios.h>

#include <optional>
#include <string_view>

namespace veldrano::platform {

bool is_terminal(int fd);
// Whether both descriptors are one and the same terminal.
bool same_terminal(int fd, int other);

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
// Asks the terminal on standard output where its cursor is with the request sequence, answered
// within a short time as "ESC [ line ; column R"; nullopt when the request is empty, there is no
// such terminal or it does not answer.
std::optional<CursorPosition> query_cursor_position(std::string_view request);

// While it is held, keys typed on the terminal of standard input are not shown: no echo, no
// control key shown as ^C, the signal keys still delivered, and output not thrown away when one
// is pressed. Nothing changes when standard input is no terminal or the process is not in its
// foreground (setting the mode there would stop the process). The mode found is put back by
// release() and when the object goes away.
class QuietKeys {
 public:
  QuietKeys();
  ~QuietKeys();
  QuietKeys(const QuietKeys&) = delete;
  QuietKeys& operator=(const QuietKeys&) = delete;

  void hold();
  void release();

 private:
  termios found_{};
  bool usable_ = false;
  bool held_ = false;
};

// Waits for one key on the terminal of standard input: discards keys typed ahead, reads one
// key without echo, discards whatever else was typed, and restores the terminal's mode.
void wait_for_key();

// Discards keys typed ahead on the terminal of standard input (nothing when it is none).
void discard_typed_ahead();

}  // namespace veldrano::platform
