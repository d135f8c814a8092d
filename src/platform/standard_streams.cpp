/*
 * Writes whole buffers to a descriptor and reads one key from standard input, with no buffering of
 * its own.
 */
#include "platform/standard_streams.hpp"

#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace veldrano::platform {

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A write may take only part: 3 of 10 bytes leave 7 for the next turn.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

bool is_console(int fd) {
  return ::isatty(fd) == 1;
}

void wait_for_key() {
  timespec moment{0, 200'000'000};
  nanosleep(&moment, nullptr);
  termios saved{};
  // Fails when standard input is no terminal; the mode is then left alone and one byte is still
  // read.
  bool raw = tcgetattr(0, &saved) == 0;
  if (raw) {
    termios keys = saved;
    keys.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    tcsetattr(0, TCSANOW, &keys);
  }
  tcflush(0, TCIFLUSH);
  char key;
  while (::read(0, &key, 1) < 0 && errno == EINTR) {
  }
  tcflush(0, TCIFLUSH);
  if (raw) tcsetattr(0, TCSANOW, &saved);
}

}  // namespace veldrano::platform
