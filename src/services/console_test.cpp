#include "services/console.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support/redirect_fd.hpp"
#include "support/test_site.hpp"
#include "support/xterm_controls.hpp"

namespace veldrano {
namespace {

using testing::RedirectFd;

// Closes a descriptor for a while (the printer: descriptor 4 is not open).
class Closed {
 public:
  explicit Closed(int fd) : fd_(fd), saved_(::dup(fd)) { ::close(fd_); }
  ~Closed() {
    // dup gave -1 if the descriptor was not open to begin with; there is nothing to put back then.
    if (saved_ >= 0) {
      ::dup2(saved_, fd_);
      ::close(saved_);
    }
  }

 private:
  int fd_;
  int saved_;
};

// Standard output on a fresh pseudo-terminal for a while: one that does not tell its size, or
// one of the given size that passes bytes through unchanged.
class OutputOnATerminal {
 public:
  OutputOnATerminal() : master_(::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK)), saved_(::dup(1)) {
    ::grantpt(master_);
    ::unlockpt(master_);
    int terminal = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
    ::dup2(terminal, 1);
    ::close(terminal);
  }
  OutputOnATerminal(int columns, int rows) : OutputOnATerminal() {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    ::ioctl(1, TIOCSWINSZ, &size);
    termios mode{};
    ::tcgetattr(1, &mode);
    ::cfmakeraw(&mode);
    ::tcsetattr(1, TCSANOW, &mode);
  }
  ~OutputOnATerminal() {
    ::dup2(saved_, 1);
    ::close(saved_);
    ::close(master_);
  }

  // What was written to the terminal so far.
  std::string written() {
    std::string bytes;
    char buffer[4096];
    for (ssize_t n; (n = ::read(master_, buffer, sizeof buffer)) > 0;) bytes.append(buffer, n);
    return bytes;
  }

 private:
  int master_;
  int saved_;
};

// TERM set to a value, or unset, for a while.
class TermSetTo {
 public:
  explicit TermSetTo(const char* type) {
    if (const char* found = std::getenv("TERM")) saved_ = found;
    type ? ::setenv("TERM", type, 1) : ::unsetenv("TERM");
  }
  ~TermSetTo() { saved_ ? ::setenv("TERM", saved_->c_str(), 1) : ::unsetenv("TERM"); }

 private:
  std::optional<std::string> saved_;
};

struct Print {
  std::string text;
  bool line_end;
};

std::string redirected_output(const std::vector<Print>& prints) {
  RedirectFd out(1);
  {
    Console console(Console::kRedirected);
    for (const Print& p : prints) console.print(p.text, p.line_end, kTestSite);
  }
  return out.finish();
}

// The redirected line is 80 wide. A text that does not fit what is left of a started line gets a
// line end before it: 60 + 30 breaks, 60 + 20 is exactly 80 and does not. At the start of a line
// even 100 characters stay whole.
TEST(ConsoleTest, RedirectedRouteWritesBytesWithItsColumnCounter) {
  const std::string a60(60, 'a');
  struct Case {
    const char* name;
    std::vector<Print> prints;
    std::string expected;
  };
  // The counter has 8 bits and starts at 1. After 256 characters it is back at 1, so the line
  // seems empty and bc stays on it; after 255 it is 0, which reads as 255 on the line, and even an
  // empty text breaks. A tab moves 1 to 9, so 8 + 72 fills the line and c breaks.
  const Case cases[] = {
      {"long text is not broken", {{std::string(100, 'x'), true}}, std::string(100, 'x') + "\r\n"},
      {"13 and 10 become pairs", {{"a\rb\nc", false}}, "a\r\nb\r\nc"},
      {"fit rule",
       {{a60, false}, {std::string(30, 'b'), false}},
       a60 + "\r\n" + std::string(30, 'b')},
      {"exactly the room left",
       {{a60, false}, {std::string(20, 'b'), false}},
       a60 + std::string(20, 'b')},
      {"empty text after a long line",
       {{std::string(100, 'x'), false}, {"", false}},
       std::string(100, 'x') + "\r\n"},
      {"counter wraps after 256 characters",
       {{std::string(256, 'x'), false}, {"bc", false}},
       std::string(256, 'x') + "bc"},
      {"255 characters leave 255 on the line",
       {{std::string(255, 'x'), false}, {"", false}},
       std::string(255, 'x') + "\r\n"},
      {"tab counts to column 9",
       {{"\t", false}, {std::string(72, 'b'), false}, {"c", false}},
       "\t" + std::string(72, 'b') + "\r\nc"},
      {"form feed resets the counter",
       {{a60 + "\f", false}, {std::string(80, 'b'), false}},
       a60 + "\f" + std::string(80, 'b')},
  };
  for (const Case& c : cases) EXPECT_EQ(redirected_output(c.prints), c.expected) << c.name;
}

// The screen is drawn only on a terminal whose type addresses the cursor; any other terminal
// gets the bytes of the redirected route.
TEST(ConsoleTest, TheScreenRouteNeedsATerminalThatAddressesItsCursor) {
  struct Case {
    const char* term;
    bool screen;
  };
  const Case cases[] = {{"xterm", true}, {"tmux-256color", true},     {"linux", true},
                        {"dumb", false}, {"no-such-terminal", false}, {nullptr, false}};
  {
    OutputOnATerminal terminal;
    for (const Case& c : cases) {
      TermSetTo term(c.term);
      EXPECT_EQ(Console::route_of_standard_output().has_value(), c.screen)
          << (c.term ? c.term : "TERM unset");
    }
  }
  // TERM names a type that passed above, so only the missing terminal can lead to the redirected
  // route here.
  RedirectFd out(1);
  TermSetTo term("xterm");
  EXPECT_EQ(Console::route_of_standard_output(), Console::kRedirected) << "not a terminal";
}

// A terminal too small for the smallest screen (40 x 2) gets the redirected route; one that does
// not tell its size gets the screen.
TEST(ConsoleTest, TheScreenRouteNeedsATerminalThatHoldsAScreen) {
  struct Case {
    int columns;
    int rows;
    bool screen;
  };
  const Case cases[] = {
      {40, 2, true}, {80, 24, true}, {39, 25, false}, {80, 1, false}, {39, 1, false}};
  TermSetTo term("xterm");
  for (const Case& c : cases) {
    OutputOnATerminal terminal(c.columns, c.rows);
    EXPECT_EQ(Console::route_of_standard_output().has_value(), c.screen)
        << c.columns << "x" << c.rows;
  }
  OutputOnATerminal size_unknown;
  EXPECT_TRUE(Console::route_of_standard_output().has_value()) << "size unknown";
}

// The screen's size by the terminal's: seen in the width at which a line of 80 characters breaks
// and in the scroll region of the text area (lines 1 to H - 1) once it scrolls.
TEST(ConsoleTest, TheScreenFitsTheTerminal) {
  struct Case {
    int columns;
    int rows;
    int width;
    int height;
  };
  const Case cases[] = {{80, 25, 80, 25},  {120, 40, 80, 25}, {80, 43, 80, 43}, {80, 50, 80, 50},
                        {120, 50, 80, 25}, {80, 24, 80, 24},  {80, 20, 80, 20}, {79, 24, 40, 24},
                        {60, 43, 40, 25},  {40, 25, 40, 25},  {40, 3, 40, 3}};
  for (const Case& c : cases) {
    OutputOnATerminal terminal(c.columns, c.rows);
    {
      Console console(testing::xterm_controls());
      console.clear_screen();
      console.print(std::string(80, 'w'), true, kTestSite);
      for (int i = 0; i < c.height; ++i) console.print("x", true, kTestSite);
    }
    const std::string drawn = terminal.written();
    const std::string size = std::to_string(c.columns) + "x" + std::to_string(c.rows);
    EXPECT_EQ(drawn.find(std::string(80, 'w')) != std::string::npos, c.width == 80) << size;
    EXPECT_NE(drawn.find("\x1b[1;" + std::to_string(c.height - 1) + "r"), std::string::npos)
        << size;
  }
}

TEST(ConsoleTest, ClearScreenWritesNothingAndKeepsTheCounter) {
  RedirectFd out(1);
  {
    Console console(Console::kRedirected);
    console.print("abc", false, kTestSite);
    console.clear_screen();
    console.flush();
    console.print(std::string(78, 'b'), false, kTestSite);
  }
  EXPECT_EQ(out.finish(), "abc\r\n" + std::string(78, 'b'));
}

TEST(ConsoleTest, HandOverWritesWhatWaitsBeforeAnotherProgramWrites) {
  RedirectFd out(1);
  {
    Console console(Console::kRedirected);
    console.print("abc", false, kTestSite);
    console.hand_over();
    ASSERT_EQ(::write(1, "X", 1), 1);
    console.take_back();
    console.print("d", true, kTestSite);
  }
  EXPECT_EQ(out.finish(), "abcXd\r\n");
}

TEST(ConsoleTest, ScreenRouteDrawsLinesOnTheTerminal) {
  RedirectFd out(1);
  {
    Console console(testing::xterm_controls());
    console.clear_screen();
    console.print("hello", true, kTestSite);
    console.print("world", false, kTestSite);
  }
  std::string bytes = out.finish();
  // The ending puts the cursor at the start of the next line.
  EXPECT_EQ(bytes.substr(bytes.find("hello")), "hello\r\nworld\r\n\x1b[3;1H");
}

// Raw bytes follow what the console holds, unchanged, and leave its column counter alone.
TEST(ConsoleTest, RawBytesOnTheRedirectedRouteAreWrittenAsTheyAre) {
  RedirectFd out(1);
  {
    Console console(Console::kRedirected);
    console.print("abc", false, kTestSite);
    console.write_raw("\r\nStop\r\n\n*Break*");
    console.print(std::string(77, 'b'), false, kTestSite);
  }
  EXPECT_EQ(out.finish(), "abc\r\nStop\r\n\n*Break*" + std::string(77, 'b'));
}

// The break text after a line: drawn at the start of the next line, and the ending leaves the
// cursor at the start of the line after it, where the shell's prompt follows.
TEST(ConsoleTest, RawBytesOnTheScreenRouteMoveTheCursorTheEndingFollows) {
  RedirectFd out(1);
  {
    Console console(testing::xterm_controls());
    console.clear_screen();
    console.print("hello", true, kTestSite);
    console.write_raw("*Break*");
  }
  std::string bytes = out.finish();
  EXPECT_EQ(bytes.substr(bytes.find("hello")), "hello\r\n*Break*\r\n\x1b[3;1H");
}

TEST(ConsoleTest, PrinterEchoGoesToDescriptorFour) {
  RedirectFd out(1);
  RedirectFd printer(4);
  {
    Console console(testing::xterm_controls());
    console.toggle_printer_echo();
    console.print(std::string(70, 'a'), false, kTestSite);
    console.print("0123456789\rc", true, kTestSite);
    console.toggle_printer_echo();
    console.print("not echoed", true, kTestSite);
  }
  out.finish();
  EXPECT_EQ(printer.finish(), std::string(70, 'a') + "\r\n0123456789\r\nc\r\n");
}

TEST(ConsoleTest, PrinterEchoWithoutAPrinterRaises57) {
  RedirectFd out(1);
  Closed printer(4);
  {
    Console console(testing::xterm_controls());
    console.toggle_printer_echo();
    try {
      console.print("abc", true, kTestSite);
      ADD_FAILURE() << "no failure raised";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.number, err::kDeviceIoError);
    }
  }
  EXPECT_EQ(out.finish().find("abc"), std::string::npos);
}

// A file-size limit stops the printer's file after ten bytes: the ten characters echoed are
// shown, the rest are not.
TEST(ConsoleTest, PrinterEchoFailingPartWayShowsTheCharactersBeforeIt) {
  RedirectFd out(1);
  RedirectFd printer(4);
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  auto saved_handler = std::signal(SIGXFSZ, SIG_IGN);
  int number = 0;
  {
    Console console(testing::xterm_controls());
    console.toggle_printer_echo();
    rlimit small = saved;
    small.rlim_cur = 10;
    ::setrlimit(RLIMIT_FSIZE, &small);
    try {
      console.print("0123456789ABCDEF", false, kTestSite);
    } catch (const Failure& failure) {
      number = failure.number;
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, saved_handler);
  }
  std::string shown = out.finish();
  EXPECT_EQ(number, err::kDeviceIoError);
  EXPECT_NE(shown.find("0123456789"), std::string::npos);
  EXPECT_EQ(shown.find('A'), std::string::npos);
  EXPECT_EQ(printer.finish(), "0123456789");
}

}  // namespace
}  // namespace veldrano
