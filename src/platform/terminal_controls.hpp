#pragma once
// The control sequences the screen is drawn with, looked up in the terminfo description of the
// terminal's type, so that each terminal gets its own.

#include <optional>
#include <string>

namespace veldrano::platform {

// Each sequence as the description gives it, without the delays meant for slow hardware; one
// with parameters is filled in by with_parameters, the others are ready to send. A sequence the
// terminal lacks is empty.
struct TerminalControls {
  std::string move_to;            // cup: line and column, each from 0
  std::string clear;              // clear: also moves the cursor to line 1, column 1
  std::string set_scroll_region;  // csr: first and last line, each from 0; the cursor is lost
  std::string scroll_up;          // ind: on the region's last line, its lines up by one
  std::string drop_line;          // dl1: the cursor's line out, the lines below it up by one
  std::string open_line;          // il1: a blank line at the cursor, the lines from it down
  std::string to_line_start;      // cr
  std::string line_down;          // cud1: not used on the last line
  std::string beep;               // bel
  std::string ask_cursor;         // u7: the terminal answers "ESC [ line ; column R"

  bool operator==(const TerminalControls&) const = default;
};

// The controls of a terminal type (TERM's value); nullopt when the type is null, empty or has no
// description, when its terminal cannot address its cursor, clear its screen, or scroll a part
// of it (through a scroll region, or by taking out and putting in lines): "dumb", vt52; or when a
// sequence cannot be used with the parameters the program gives it (none, or a line and a
// column): one that takes a string ("%s", "%l"), a parameter beyond those, or a directive that
// is not of terminfo's integer language.
std::optional<TerminalControls> terminal_controls(const char* type);

// A sequence with its two parameters filled in; empty for one that cannot take them.
std::string with_parameters(const std::string& sequence, int first, int second);

}  // namespace veldrano::platform
