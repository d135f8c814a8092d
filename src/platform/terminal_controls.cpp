#include "platform/terminal_controls.hpp"

#include <string_view>

// Last: it defines a macro for every capability's long name.
#include <term.h>

namespace veldrano::platform {

namespace {

// The sequences are written as they are, not through tputs, so a delay marker ("$<5>", "$<2*/>")
// would show as text: it is dropped. Terminal emulators need no delays.
std::string without_delays(std::string_view sequence) {
  std::string kept;
  for (std::size_t at = 0; at < sequence.size();) {
    std::size_t end = sequence.find('>', at);
    if (sequence.compare(at, 2, "$<") == 0 && end != std::string_view::npos) {
      at = end + 1;
    } else {
      kept += sequence[at++];
    }
  }
  return kept;
}

// A string capability of the terminal set up last; empty when it has none.
std::string capability(const char* name) {
  const char* value = ::tigetstr(name);
  if (value == nullptr || value == reinterpret_cast<const char*>(-1)) return {};
  return without_delays(value);
}

}  // namespace

std::optional<TerminalControls> terminal_controls(const char* type) {
  if (type == nullptr || *type == '\0') return std::nullopt;
  int found = 0;  // asked for, so that an unknown type is an answer, not an exit
  if (::setupterm(type, 1, &found) != 0) return std::nullopt;
  TerminalControls controls{
      .move_to = capability("cup"),
      .clear = capability("clear"),
      .set_scroll_region = capability("csr"),
      .scroll_up = capability("ind"),
      .drop_line = capability("dl1"),
      .open_line = capability("il1"),
      .to_line_start = capability("cr"),
      .line_down = capability("cud1"),
      .beep = capability("bel"),
      .ask_cursor = capability("u7"),
  };
  ::del_curterm(cur_term);
  const bool scrolls_a_part = !(controls.set_scroll_region.empty() || controls.scroll_up.empty()) ||
                              !(controls.drop_line.empty() || controls.open_line.empty());
  if (controls.move_to.empty() || controls.clear.empty() || !scrolls_a_part) return std::nullopt;
  return controls;
}

std::string with_parameters(const std::string& sequence, int first, int second) {
  const char* filled = ::tiparm(sequence.c_str(), first, second);
  return filled ? filled : "";
}

}  // namespace veldrano::platform
