#pragma once
// The control sequences of xterm's terminfo description, for tests that look at the bytes drawn.

#include "platform/terminal_controls.hpp"

namespace veldrano::testing {

inline platform::TerminalControls xterm_controls() {
  return {
      .move_to = "\x1b[%i%p1%d;%p2%dH",
      .clear = "\x1b[H\x1b[2J",
      .set_scroll_region = "\x1b[%i%p1%d;%p2%dr",
      .scroll_up = "\n",
      .drop_line = "\x1b[M",
      .open_line = "\x1b[L",
      .to_line_start = "\r",
      .line_down = "\n",
      .beep = "\a",
      .ask_cursor = "\x1b[6n",
  };
}

}  // namespace veldrano::testing
