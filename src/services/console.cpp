#include "services/console.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "platform/file_io.hpp"
#include "platform/signals.hpp"
#include "platform/terminal.hpp"
#include "services/screen.hpp"
#include "services/screen_drawer.hpp"

namespace veldrano {

namespace {

constexpr int kStandardOutput = 1;
constexpr int kPrinter = 4;
constexpr std::size_t kWriteAt = 4096;  // buffered bytes that are written without a line end

struct ScreenSize {
  int width;
  int height;
  bool operator==(const ScreenSize&) const = default;
};

constexpr ScreenSize kUsualScreen{80, 25};
constexpr ScreenSize kSmallestScreen{40, 2};

// W is 80, or 40 on a terminal of fewer than 80 columns; H is 43 or 50 on an 80-column terminal
// of exactly that many rows, the terminal's rows when it has fewer than 25, else 25. A terminal
// that has become smaller than the smallest screen since the start gets that screen, cut.
ScreenSize screen_size_for(std::optional<platform::TerminalSize> terminal) {
  if (!terminal) return kUsualScreen;
  if (terminal->columns == 80 && (terminal->rows == 43 || terminal->rows == 50)) {
    return {80, terminal->rows};
  }
  return {terminal->columns < kUsualScreen.width ? kSmallestScreen.width : kUsualScreen.width,
          std::clamp(terminal->rows, kSmallestScreen.height, kUsualScreen.height)};
}

// Whether the smallest screen fits on the terminal; one that does not tell its size is taken to
// hold the usual one.
bool holds_a_screen(std::optional<platform::TerminalSize> terminal) {
  return !terminal ||
         (terminal->columns >= kSmallestScreen.width && terminal->rows >= kSmallestScreen.height);
}

ScreenDrawer drawer_for(platform::TerminalControls controls,
                        std::optional<platform::TerminalSize> terminal, ScreenSize size) {
  return terminal ? ScreenDrawer(std::move(controls), terminal->columns, terminal->rows)
                  : ScreenDrawer(std::move(controls), size.width, size.height);
}

// A failed write does not hold the run: its errno is returned for the helpers' answers. A write
// that finds no room gives way to a break request (what it had left is dropped), so a full pipe
// or a stopped terminal never holds the run, nor its ending, past the request; where a write
// never waits, it is made at once.
int write_to_standard_output(std::string_view bytes, bool never_waits) {
  return never_waits
             ? platform::write_all(kStandardOutput, bytes).error
             : platform::write_all_giving_way(kStandardOutput, bytes, platform::break_requested)
                   .error;
}

}  // namespace

struct Console::State {
  State(Route route, std::optional<platform::TerminalSize> terminal)
      : State(std::move(route), terminal, screen_size_for(terminal)) {}
  State(Route route, std::optional<platform::TerminalSize> terminal, ScreenSize size)
      : on_screen(route.has_value()),
        never_waits(platform::never_waits(kStandardOutput)),
        screen(size.width, size.height) {
    if (route) drawer.emplace(drawer_for(std::move(*route), terminal, size));
  }

  void write_out() {
    // Whatever waits on the console must not wait with it: what is told first when there is no
    // room (a reader that stopped reading a pipe, a stopped terminal).
    if (!out.empty() && !never_waits && before_waiting && !platform::has_room(kStandardOutput))
      before_waiting();
    write(out);
    out.clear();
  }
  void write(std::string_view bytes) {
    const int error = write_to_standard_output(bytes, never_waits);
    if (output_error == 0) output_error = error;
  }
  void flush() {
    if (on_screen) drawer->draw(screen, out);
    write_out();
  }
  // Written at the end of a print that ended a line, or when much is waiting.
  void after_print() {
    if (line_ended || out.size() >= kWriteAt) flush();
    line_ended = false;
  }

  // Screen route. What waits is drawn before each line end, so a line costs its own bytes.
  void line_end() {
    drawer->draw(screen, out);
    screen.line_end();
    line_ended = true;
  }
  void show(std::string_view text) {
    for (;;) {
      std::size_t end = text.find_first_of("\r\n");
      screen.write(text.substr(0, end));
      if (end == std::string_view::npos) return;
      line_end();
      text.remove_prefix(end + 1);
    }
  }
  void print_on_screen(std::string_view text, bool line_end_after) {
    if (screen.line_end_due(text.size())) line_end();
    show(text);
    if (line_end_after) line_end();
  }
  // Each character goes to the printer before it is shown, a 13 followed by a 10. All of a
  // print goes to the printer in one write; when that fails, the characters whose echo was
  // written are shown and 57 is raised.
  void print_with_echo(std::string_view text, bool line_end_after, Site site) {
    std::string characters;
    if (screen.line_end_due(text.size())) characters += '\r';
    characters += text;
    if (line_end_after) characters += '\r';
    std::string echo;
    for (char c : characters) {
      echo += c;
      if (c == '\r') echo += '\n';
    }
    platform::WriteResult written = platform::write_all(kPrinter, echo);
    if (written.error == 0) {
      show(characters);
      return;
    }
    std::size_t shown = 0;
    for (std::size_t echoed = 0; shown < characters.size() && echoed < written.written; ++shown) {
      echoed += characters[shown] == '\r' ? 2 : 1;
    }
    show(std::string_view(characters).substr(0, shown));
    raise_failure(err::kDeviceIoError, site);
  }

  // Redirected route: bytes on standard output with an 8-bit column counter.
  void put_redirected(unsigned char byte) {
    switch (byte) {
      case '\r':
      case '\n':
        out += "\r\n";
        column = 1;
        line_ended = true;
        return;
      case '\v':
      case '\f':
        out += static_cast<char>(byte);
        column = 1;
        return;
      case '\t':
        out += '\t';
        column = static_cast<std::uint8_t>((column + 7) / 8 * 8 + 1);
        return;
      default:
        out += static_cast<char>(byte);
        ++column;
    }
  }
  void print_redirected(std::string_view text, bool line_end_after) {
    const std::size_t on_line = static_cast<std::uint8_t>(column - 1);
    if (on_line > 0 && text.size() + on_line > static_cast<std::size_t>(screen.width())) {
      put_redirected('\r');
    }
    for (char c : text) put_redirected(static_cast<unsigned char>(c));
    if (line_end_after) put_redirected('\r');
  }

  const bool on_screen;
  const bool never_waits;  // standard output is a file or /dev/null
  std::function<void()> before_waiting;
  bool quiet = false;
  Screen screen;
  std::optional<ScreenDrawer> drawer;  // on the screen route
  // Held by the program's own console only, not by the consoles of tests.
  std::optional<platform::QuietKeys> quiet_keys;
  std::string out;  // waiting for standard output
  std::uint8_t column = 1;
  bool echo = false;
  bool line_ended = false;
  bool given_back = false;
  int output_error = 0;  // the errno of the first write to standard output that failed
};

Console::Route Console::route_of_standard_output() {
  if (!platform::is_terminal(kStandardOutput) ||
      !holds_a_screen(platform::terminal_size(kStandardOutput))) {
    return kRedirected;
  }
  return platform::terminal_controls(std::getenv("TERM"));
}

Console::Console(Route route, bool quiet_keys) {
  auto terminal = route ? platform::terminal_size(kStandardOutput) : std::nullopt;
  state_ = std::make_unique<State>(std::move(route), terminal);
  if (quiet_keys) state_->quiet_keys.emplace();
}

Console::~Console() {
  give_back();
}

void Console::before_waiting(std::function<void()> told) {
  state_->before_waiting = std::move(told);
}

void Console::give_back() {
  State& s = *state_;
  if (s.given_back) return;
  s.given_back = true;
  // The shell's prompt follows on the line after the last thing written.
  if (s.on_screen && s.screen.column() > 1) s.screen.teletype("\r\n");
  hand_over();
}

void Console::clear_screen() {
  state_->screen.clear();
  if (state_->on_screen) state_->flush();
}

void Console::quiet() {
  state_->quiet = true;
}

void Console::print(std::string_view text, bool line_end, Site site) {
  State& s = *state_;
  if (s.quiet) return;
  if (!s.on_screen) {
    s.print_redirected(text, line_end);
  } else if (s.echo) {
    s.print_with_echo(text, line_end, site);
  } else {
    s.print_on_screen(text, line_end);
  }
  s.after_print();
}

void Console::write_raw(std::string_view bytes) {
  State& s = *state_;
  if (!s.on_screen) {
    if (s.quiet) return;
    s.flush();
    s.write(bytes);
    return;
  }
  s.screen.teletype(bytes);
  s.flush();
}

int Console::output_error() const {
  return state_->output_error;
}

void Console::toggle_printer_echo() {
  state_->echo = !state_->echo;
}

void Console::flush() {
  state_->flush();
}

void Console::hand_over() {
  State& s = *state_;
  s.flush();
  if (s.quiet_keys) s.quiet_keys->release();
  if (!s.on_screen) return;
  s.drawer->release(s.screen, s.out);
  s.write_out();
}

void Console::take_back() {
  State& s = *state_;
  if (s.quiet_keys) s.quiet_keys->hold();
  if (!s.on_screen) return;
  auto terminal = platform::terminal_size(kStandardOutput);
  ScreenSize size = screen_size_for(terminal);
  s.drawer = drawer_for(s.drawer->controls(), terminal, size);
  if (size != ScreenSize{s.screen.width(), s.screen.height()}) {
    s.screen = Screen(size.width, size.height);
    s.screen.clear();
  } else if (auto cursor = platform::query_cursor_position(s.drawer->controls().ask_cursor)) {
    s.screen.set_position(cursor->line, cursor->column);
  }
  s.flush();
}

}  // namespace veldrano
