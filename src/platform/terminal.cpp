#include "platform/terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "platform/file_io.hpp"
#include "platform/unique_fd.hpp"

namespace veldrano::platform {

namespace {

constexpr int kAnswerTimeoutMs = 500;

// Switches a terminal to non-canonical input without echo and puts the saved mode back when it
// goes away.
class RawMode {
 public:
  RawMode(int fd, cc_t min_bytes, bool keys_as_input) : fd_(fd) {
    if (::tcgetattr(fd_, &saved_) != 0) return;
    termios raw = saved_;
    raw.c_lflag &= ~(ICANON | ECHO);
    // Ctrl+C and the like then arrive as bytes to read instead of raising signals.
    if (keys_as_input) raw.c_lflag &= ~ISIG;
    raw.c_cc[VMIN] = min_bytes;
    raw.c_cc[VTIME] = 0;
    active_ = ::tcsetattr(fd_, TCSANOW, &raw) == 0;
  }
  ~RawMode() {
    if (active_) ::tcsetattr(fd_, TCSANOW, &saved_);
  }
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;

  bool active() const { return active_; }

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

long now_ms() {
  // The monotonic clock keeps the timeout right when the system time is set.
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000L + now.tv_nsec / 1000000L;
}

// The terminal standard output writes to, opened for reading its answers as well.
UniqueFd open_terminal_of_standard_output() {
  char name[256];
  if (::isatty(1) != 1 || ::ttyname_r(1, name, sizeof name) != 0) return {};
  return UniqueFd(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
}

// Reads "ESC [ line ; column R"; whatever comes before it is skipped.
std::optional<CursorPosition> parse_answer(std::string_view answer) {
  std::size_t start = answer.rfind("\x1b[");
  if (start == std::string_view::npos) return std::nullopt;
  CursorPosition position;
  int* field = &position.line;
  for (std::size_t at = start + 2; at < answer.size(); ++at) {
    char c = answer[at];
    if (c >= '0' && c <= '9') {
      // Tested before the next digit is added, so a field never exceeds 99999 and cannot overflow.
      if (*field > 9999) return std::nullopt;
      *field = *field * 10 + (c - '0');
    } else if (c == ';' && field == &position.line) {
      field = &position.column;
    } else if (c == 'R' && field == &position.column && position.line > 0 && position.column > 0) {
      return position;
    } else {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

bool is_terminal(int fd) {
  return ::isatty(fd) == 1;
}

bool same_terminal(int fd, int other) {
  struct stat a, b;
  return is_terminal(fd) && is_terminal(other) && ::fstat(fd, &a) == 0 && ::fstat(other, &b) == 0 &&
         a.st_rdev == b.st_rdev;
}

std::optional<TerminalSize> terminal_size(int fd) {
  winsize size{};
  // A size of zero means the terminal does not know it, and counts as no answer.
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) {
    return std::nullopt;
  }
  return TerminalSize{size.ws_col, size.ws_row};
}

std::optional<CursorPosition> query_cursor_position(std::string_view request) {
  if (request.empty()) return std::nullopt;
  UniqueFd tty = open_terminal_of_standard_output();
  if (!tty) return std::nullopt;
  // With a minimum of 0 a read never blocks, which leaves the waiting to poll. Declared after tty,
  // so the mode is restored before the descriptor closes.
  RawMode raw(tty.get(), 0, false);
  if (!raw.active() || write_all(tty.get(), request).error != 0) return std::nullopt;

  char answer[64];
  std::size_t length = 0;
  // One deadline covers the whole answer: if its first bytes come after 300 ms, the rest has 200
  // ms left.
  const long deadline = now_ms() + kAnswerTimeoutMs;
  while (length < sizeof answer) {
    long left = deadline - now_ms();
    if (left <= 0) break;
    pollfd ready{tty.get(), POLLIN, 0};
    int polled = ::poll(&ready, 1, static_cast<int>(left));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) break;
    ssize_t count = ::read(tty.get(), answer + length, sizeof answer - length);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    length += static_cast<std::size_t>(count);
    if (answer[length - 1] == 'R') return parse_answer({answer, length});
  }
  return std::nullopt;
}

// Only the foreground process group may use this, as changing the mode from the background would
// stop the process with SIGTTOU.
QuietKeys::QuietKeys()
    : usable_(::isatty(0) == 1 && ::tcgetpgrp(0) == ::getpgrp() && ::tcgetattr(0, &found_) == 0) {
  hold();
}

QuietKeys::~QuietKeys() {
  release();
}

void QuietKeys::hold() {
  if (!usable_ || held_) return;
  termios quiet = found_;
  quiet.c_lflag &= ~(ECHO | ECHONL | ECHOCTL);
  // The break key still raises its signal, and NOFLSH keeps that from discarding what was typed
  // ahead.
  quiet.c_lflag |= ISIG | NOFLSH;
  held_ = ::tcsetattr(0, TCSANOW, &quiet) == 0;
}

// Clearing held_ lets hold be called again and keeps the destructor from restoring twice.
void QuietKeys::release() {
  if (held_) ::tcsetattr(0, TCSANOW, &found_);
  held_ = false;
}

void discard_typed_ahead() {
  ::tcflush(0, TCIFLUSH);
}

void wait_for_key() {
  discard_typed_ahead();
  RawMode raw(0, 1, true);
  if (!raw.active()) return;
  char key;
  while (::read(0, &key, 1) < 0 && errno == EINTR) {
  }
  // Drops the rest of a key that sends several bytes: for an arrow key the read takes ESC and two
  // more bytes remain.
  discard_typed_ahead();
}

}  // namespace veldrano::platform
