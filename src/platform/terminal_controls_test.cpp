#include "platform/terminal_controls.hpp"

#include <gtest/gtest.h>

#include "support/xterm_controls.hpp"

namespace veldrano::platform {
namespace {

// The descriptions come from the system's terminfo database (Debian's ncurses-base). vt52 can
// address its cursor but cannot scroll a part of its screen.
TEST(TerminalControlsTest, NoControlsWhereTheScreenCannotBeDrawn) {
  for (const char* type :
       {static_cast<const char*>(nullptr), "", "dumb", "no-such-terminal", "vt52"}) {
    EXPECT_EQ(terminal_controls(type), std::nullopt) << (type ? type : "TERM unset");
  }
}

TEST(TerminalControlsTest, EachTerminalGetsItsOwnDescription) {
  EXPECT_EQ(terminal_controls("xterm"), testing::xterm_controls());
  for (const char* type : {"screen", "tmux-256color", "linux"}) {
    std::optional<TerminalControls> controls = terminal_controls(type);
    ASSERT_TRUE(controls) << type;
    EXPECT_EQ(controls->clear, "\x1b[H\x1b[J") << type;
    EXPECT_EQ(with_parameters(controls->set_scroll_region, 0, 23), "\x1b[1;24r") << type;
  }
  // ansi's has no scroll region; it takes lines out and puts them in.
  std::optional<TerminalControls> ansi = terminal_controls("ansi");
  ASSERT_TRUE(ansi);
  EXPECT_EQ(ansi->set_scroll_region, "");
  EXPECT_EQ(ansi->drop_line, "\x1b[M");
  EXPECT_EQ(ansi->open_line, "\x1b[L");
  // vt100's description asks for delays after a move and a clear.
  std::optional<TerminalControls> vt100 = terminal_controls("vt100");
  ASSERT_TRUE(vt100);
  EXPECT_EQ(with_parameters(vt100->move_to, 9, 4), "\x1b[10;5H");
  EXPECT_EQ(vt100->clear, "\x1b[H\x1b[J");
}

}  // namespace
}  // namespace veldrano::platform
