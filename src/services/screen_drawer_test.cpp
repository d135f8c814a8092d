#include "services/screen_drawer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "support/xterm_controls.hpp"

namespace veldrano {
namespace {

// A screen and its drawer on a terminal of the given size, drawn once so that the cursor
// stands at line 1, column 1.
struct Drawn {
  Drawn(int columns = 80, int rows = 25) : Drawn(columns, rows, Screen(80, 25)) {}
  Drawn(int columns, int rows, Screen drawn)
      : screen(std::move(drawn)), drawer(testing::xterm_controls(), columns, rows) {
    draw();
  }
  std::string draw() {
    std::string out;
    drawer.draw(screen, out);
    return out;
  }
  Screen screen;
  ScreenDrawer drawer;
};

int count_of(const std::string& text, const std::string& part) {
  int count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(ScreenDrawerTest, ALineCostsItsBytesAndTheLineEndTwo) {
  Drawn t;
  t.screen.write("hello");
  EXPECT_EQ(t.draw(), "hello");
  t.screen.line_end();
  EXPECT_EQ(t.draw(), "\r\n");
  t.screen.write("x");
  t.screen.set_position(10, 5);
  EXPECT_EQ(t.draw(), "x\x1b[10;5H");
  EXPECT_EQ(t.draw(), "");
}

TEST(ScreenDrawerTest, ScrollUsesTheScrollRegionNotARepaint) {
  Drawn t;
  for (int i = 1; i <= 23; ++i) {
    t.screen.write("line " + std::to_string(i));
    t.screen.line_end();
  }
  t.draw();
  t.screen.write("abc");
  EXPECT_EQ(t.draw(), "abc");
  t.screen.line_end();
  EXPECT_EQ(t.draw(), "\x1b[1;24r\x1b[24;1H\n");
  t.screen.write("def");
  EXPECT_EQ(t.draw(), "def");
  t.screen.line_end();
  EXPECT_EQ(t.draw(), "\r\n");
}

// A scroll region needs two lines: on a screen of two lines the text area's one line is drawn
// anew, as is the whole screen after the bottom line's line break.
TEST(ScreenDrawerTest, ATextAreaOfOneLineIsDrawnAnew) {
  Drawn t(40, 2, Screen(40, 2));
  t.screen.write("abc");
  t.screen.line_end();
  t.screen.write("de");
  EXPECT_EQ(t.draw(), "de" + std::string(38, ' ') + "\x1b[1;3H");
  t.screen.teletype("\r\nHit any key");
  t.draw();
  t.screen.teletype("\r\n");
  EXPECT_EQ(t.draw(), "\x1b[1;1HHit any key" + std::string(29, ' ') + "\x1b[2;1H" +
                          std::string(40, ' ') + "\x1b[2;1H");
}

TEST(ScreenDrawerTest, CellsWrittenBeforeAScrollAreDrawnWhereTheyEnded) {
  Drawn t;
  t.screen.set_position(24, 1);
  t.draw();
  t.screen.write(std::string(80, 'a') + "bb");
  EXPECT_EQ(t.draw(), "\x1b[1;24r\x1b[24;1H\n\x1b[23;1H" + std::string(80, 'a') + "\x1b[24;1Hbb");
}

// A bigger terminal keeps nothing of what it showed outside the model.
TEST(ScreenDrawerTest, ClearErasesTheWholeTerminal) {
  Drawn t(132, 50);
  t.screen.write("abc");
  t.screen.clear();
  EXPECT_EQ(t.draw(), "\x1b[H\x1b[2J");
}

// The prompt on line 25 and the line break after the key: the text area scrolls in its region,
// lines 24 and 25 are drawn anew, and the cursor goes to line 25 outside the region.
TEST(ScreenDrawerTest, WholeScreenScrollIsDrawnThroughTheScrollRegion) {
  Drawn t;
  t.screen.set_position(24, 1);
  t.screen.teletype("\r\nHit any key");
  t.draw();
  t.screen.teletype("\r\n");
  EXPECT_EQ(t.draw(), "\x1b[1;24r\x1b[24;1H\nHit any key" + std::string(69, ' ') + "\x1b[25;1H" +
                          std::string(80, ' ') + "\x1b[25;1H");
}

TEST(ScreenDrawerTest, CursorStaysInTheLastColumnWhilePastTheEdge) {
  Drawn t;
  t.screen.write(std::string(80, 'a'));
  EXPECT_EQ(t.draw(), std::string(80, 'a') + "\x1b[1;80H");
}

TEST(ScreenDrawerTest, BytesAreShownWithTheirPcGlyphs) {
  Drawn t;
  t.screen.write(
      std::string("\x00\x08\x82\xdb\x7f"
                  "A",
                  6));
  EXPECT_EQ(t.draw(), " \u25D8\u00E9\u2588\u2302A");
}

TEST(ScreenDrawerTest, BellIsSent) {
  Drawn t;
  t.screen.write("\a");
  EXPECT_EQ(t.draw(), "\a");
}

TEST(ScreenDrawerTest, CellsBeyondASmallTerminalAreLeftOut) {
  Drawn t(60, 20);
  t.screen.write(std::string(80, 'a'));
  t.screen.set_position(22, 1);
  t.screen.write("hidden");
  std::string out = t.draw();
  EXPECT_EQ(count_of(out, "a"), 60);
  EXPECT_EQ(out.find("hidden"), std::string::npos);
}

TEST(ScreenDrawerTest, ReleaseResetsTheRegionAndForgetsTheCursor) {
  Drawn t;
  t.screen.set_position(25, 1);  // scrolls
  t.draw();
  std::string out;
  t.drawer.release(t.screen, out);
  EXPECT_EQ(out, "\x1b[1;25r\x1b[24;1H");
  t.screen.write("x");
  EXPECT_EQ(t.draw(), "\x1b[24;1Hx");
  t.screen.line_end();
  EXPECT_EQ(t.draw(), "\x1b[1;24r\x1b[24;1H\n");
}

// A terminal with cursor addressing of its own and no scroll region: the text area scrolls by
// taking out its top line and putting in a blank one at its bottom, so line 25 stays.
TEST(ScreenDrawerTest, ATerminalsOwnSequencesAndNoScrollRegion) {
  platform::TerminalControls own = testing::xterm_controls();
  own.move_to = "\x1bY%p1%' '%+%c%p2%' '%+%c";
  own.clear = "\x1bH\x1bJ";
  own.set_scroll_region = "";
  own.line_down = "\033B";
  own.beep = "\033b";
  ScreenDrawer drawer(own, 80, 25);
  Screen screen(80, 25);
  auto draw = [&] {
    std::string out;
    drawer.draw(screen, out);
    return out;
  };
  screen.clear();
  screen.set_position(10, 5);
  screen.write("x\a");
  screen.set_position(24, 1);
  screen.write("b");
  EXPECT_EQ(draw(), "\x1bH\x1bJ\x1bY)$x\x1bY7 b\033b");
  screen.line_end();
  EXPECT_EQ(draw(), "\x1bY  \x1b[M\x1bY7 \x1b[L");
  screen.set_position(3, 1);
  draw();
  screen.line_end();
  EXPECT_EQ(draw(), "\r\033B");
}

}  // namespace
}  // namespace veldrano
