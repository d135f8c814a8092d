#include "platform/terminal_controls.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <string>

#include "support/temp_dir.hpp"
#include "support/xterm_controls.hpp"

// Last: it defines a macro for every capability's long name.
#include <term.h>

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

// The library's own formatting of the same string; given nine parameters, so that it never
// reads one that was not passed.
std::string tparm_of(const char* sequence, long first, long second) {
  const char* filled = ::tparm(sequence, first, second, 0L, 0L, 0L, 0L, 0L, 0L, 0L);
  return filled ? filled : "(null)";
}

TEST(TerminalControlsTest, FillsInParametersAsTheTerminfoLibraryDoes) {
  const char* sequences[] = {
      "\x1b[%i%p1%d;%p2%dH",          // the ANSI terminals' move and scroll region
      "\x1bY%p1%' '%+%c%p2%' '%+%c",  // vt52: coordinates as characters
      "=%p1%c%p2%c",                  // a 0 is sent as 0x80
      "%p1%02d:%p2%03d|%p1%:-4d|%p2% d|%p1%:#x",
      "%p1%x %p2%X %p1%o %p2%#x %p1%.3d",
      "%%%p1%d%%",
      "%p1%p2%+%d %p1%p2%-%d %p1%p2%*%d %p1%p2%/%d %p1%p2%m%d",  // division by zero gives 0
      "%p1%p2%&%d %p1%p2%|%d %p1%p2%^%d %p1%!%d %p2%~%d",
      "%p1%p2%=%d%p1%p2%>%d%p1%p2%<%d%p1%p2%A%d%p1%p2%O%d",
      "%?%p1%{10}%<%tsmall%e%p1%{40}%<%tmiddle%elarge%;",  // else-if
      "%?%p1%t%?%p2%tboth%eone%;%eno%;",                   // nested
      "%p1%Pa%p2%PZ%gZ%ga%-%d",                            // variables
      "%i%i%p1%d,%p2%d",                                   // %i counts once
      "%d%p1%d",                                           // an empty stack gives 0
      "%p2%{2147483647}%+%d",                              // an overflow wraps
  };
  const int values[][2] = {{0, 0}, {9, 4}, {23, 79}, {49, 0}, {0, 7}};
  for (const char* sequence : sequences) {
    for (const auto& [first, second] : values) {
      EXPECT_EQ(with_parameters(sequence, first, second), tparm_of(sequence, first, second))
          << sequence << " with " << first << ", " << second;
    }
  }
}

TEST(TerminalControlsTest, RefusesWhatIsNotOfTheIntegerLanguage) {
  for (const char* sequence : {
           "x%p1%s",
           "x%p1%l%d",
           "x%p1%:-5s",
           "x%p3%d",
           "x%p0%d",  // strings, parameters
           "x%d;%dH",
           "x%c",  // taken without a %p
           "x%p1%Z",
           "x%p1%",
           "x%p1%{12",
           "x%p1%{}%d",
           "x%p1%'a",  // not directives
           "x%p1%100d",
           "x%p1%.100d",
           "x%p1%#d",
           "x%p1%:+d",
           "x%p1%P1",                // outside printf's rules
           "x%p1%{2147483648}%+%d",  // beyond an int
           "x%?%p1%t%d%e%p2%s%;",    // also on a branch not taken
       }) {
    EXPECT_EQ(with_parameters(sequence, 1, 2), "") << sequence;
  }
}

// A description made up for the test, compiled with tic into a scratch directory.
class CraftedDescription : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::write_file(dir_.path() / "crafted.ti",
                        "vt-base|usable crafted terminal,\n"
                        "  bel=^G, clear=\\E[H\\E[2J, cr=\\r, csr=\\E[%i%p1%d;%p2%dr, cud1=\\n,\n"
                        "  cup=\\E[%i%p1%d;%p2%dH, ind=\\n, dl1=\\E[M, il1=\\E[L, u7=\\E[6n,\n"
                        "vt-cup-s|cursor move taking a string,\n"
                        "  cup=\\E[%p1%s;%p2%dH, use=vt-base,\n"
                        "vt-csr-s|scroll region taking strings,\n"
                        "  csr=\\E[%p1%s;%p2%sr, use=vt-base,\n"
                        "vt-dl1-s|line out taking a string, without a scroll region,\n"
                        "  csr@, dl1=\\E[%p1%sM, use=vt-base,\n"
                        "vt-il1-s|line in taking a string, without a scroll region,\n"
                        "  csr@, il1=\\E[%p1%sL, use=vt-base,\n"
                        "vt-clear-p1|clear taking a parameter,\n"
                        "  clear=\\E[%p1%dJ, use=vt-base,\n"
                        "vt-cup-p3|cursor move taking a third parameter,\n"
                        "  cup=\\E[%p1%d;%p2%d;%p3%dH, use=vt-base,\n"
                        "vt-percent|a %% in a sequence sent as it is,\n"
                        "  bel=%%, use=vt-base,\n");
    const std::string tic = "tic -o '" + dir_.path().string() + "' '" +
                            (dir_.path() / "crafted.ti").string() + "' 2>/dev/null";
    if (std::system(tic.c_str()) != 0) GTEST_SKIP() << "tic cannot compile the descriptions";
    ::setenv("TERMINFO", dir_.path().c_str(), 1);
  }
  void TearDown() override { ::unsetenv("TERMINFO"); }

  testing::TempDir dir_;
};

TEST_F(CraftedDescription, ASequenceThatCannotTakeTheProgramsParametersRefusesTheTerminal) {
  std::optional<TerminalControls> base = terminal_controls("vt-base");
  ASSERT_TRUE(base) << "the fixture's own description";
  EXPECT_EQ(base->ask_cursor, "\x1b[6n");
  std::optional<TerminalControls> percent = terminal_controls("vt-percent");
  ASSERT_TRUE(percent);
  EXPECT_EQ(percent->beep, "%");
  for (const char* type :
       {"vt-cup-s", "vt-csr-s", "vt-dl1-s", "vt-il1-s", "vt-clear-p1", "vt-cup-p3"}) {
    EXPECT_EQ(terminal_controls(type), std::nullopt) << type;
  }
}

}  // namespace
}  // namespace veldrano::platform
