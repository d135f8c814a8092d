#include "services/screen.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace veldrano {
namespace {

std::string trimmed(const Screen& screen, int line) {
  std::string text;
  for (int column = 1; column <= screen.width(); ++column)
    text += screen.cell(line, column).character;
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

// A print as the console makes it: the fit rule, the text, and a line end when line_end is set.
void print(Screen& screen, std::string_view text, bool line_end) {
  if (screen.line_end_due(text.size())) screen.line_end();
  screen.write(text);
  if (line_end) screen.line_end();
}

struct Position {
  int line;
  int column;
  bool operator==(const Position&) const = default;
};
Position position(const Screen& screen) {
  return {screen.line(), screen.column()};
}

TEST(ScreenTest, TextOfExactWidthThenLineEndLeavesNoEmptyLine) {
  Screen screen(80, 25);
  print(screen, std::string(80, 'a'), true);
  print(screen, "next", false);
  EXPECT_EQ(trimmed(screen, 1), std::string(80, 'a'));
  EXPECT_EQ(trimmed(screen, 2), "next");
}

TEST(ScreenTest, FitRuleStartsTextThatDoesNotFitOnANewLine) {
  Screen screen(80, 25);
  print(screen, std::string(60, 'a'), false);
  print(screen, std::string(30, 'b'), false);
  EXPECT_EQ(trimmed(screen, 1), std::string(60, 'a'));
  EXPECT_EQ(trimmed(screen, 2), std::string(30, 'b'));

  // Exactly the room left: no line end.
  Screen fits(80, 25);
  print(fits, std::string(60, 'a'), false);
  print(fits, std::string(20, 'b'), false);
  EXPECT_EQ(trimmed(fits, 1), std::string(60, 'a') + std::string(20, 'b'));
  EXPECT_EQ(position(fits), (Position{1, 81}));
}

TEST(ScreenTest, PastTheEdgeAnEmptyTextStaysAndAnyOtherStartsANewLine) {
  Screen screen(40, 25);
  print(screen, std::string(40, 'a'), false);
  print(screen, "", false);
  EXPECT_EQ(position(screen), (Position{1, 41}));
  print(screen, "b", false);
  EXPECT_EQ(trimmed(screen, 2), "b");
  EXPECT_EQ(position(screen), (Position{2, 2}));
}

TEST(ScreenTest, LongTextWrapsAtTheRightEdge) {
  Screen screen(80, 25);
  std::string text;
  for (int i = 0; i < 100; ++i) text += static_cast<char>('0' + i % 10);
  print(screen, text, true);
  EXPECT_EQ(trimmed(screen, 1), text.substr(0, 80));
  EXPECT_EQ(trimmed(screen, 2), text.substr(80));
  EXPECT_EQ(position(screen), (Position{3, 1}));
}

TEST(ScreenTest, ControlCharacters) {
  struct Case {
    const char* name;
    Position start;
    std::string text;
    Position end;
  };
  const Case cases[] = {
      {"tab from column 1", {1, 1}, "\t", {1, 9}},
      {"tab from column 9", {1, 9}, "\t", {1, 17}},
      {"tab from column 80", {1, 80}, "\t", {1, 81}},
      {"backspace is a glyph", {1, 5}, "\b", {1, 6}},
      {"carriage return", {3, 40}, "\r", {4, 1}},
      {"line feed", {3, 40}, "\n", {4, 1}},
      {"home", {7, 33}, "\x0b", {1, 1}},
      {"right", {5, 5}, "\x1c", {5, 6}},
      {"right from column 80", {5, 80}, "\x1c", {6, 1}},
      {"right at the bottom right corner", {24, 80}, "\x1c", {24, 80}},
      {"left", {5, 5}, "\x1d", {5, 4}},
      {"left from column 1", {5, 1}, "\x1d", {4, 80}},
      {"left at the top left corner", {1, 1}, "\x1d", {1, 1}},
      {"up", {5, 5}, "\x1e", {4, 5}},
      {"up on line 1", {1, 5}, "\x1e", {1, 5}},
      {"down", {5, 5}, "\x1f", {6, 5}},
      {"down on the last text line", {24, 5}, "\x1f", {24, 5}},
      {"bell", {2, 2}, "\x07", {2, 2}},
  };
  for (const Case& c : cases) {
    Screen screen(80, 25);
    screen.set_position(c.start.line, c.start.column);
    screen.mark_drawn();
    screen.write(c.text);
    EXPECT_EQ(position(screen), c.end) << c.name;
    EXPECT_EQ(screen.scrolls(), 0) << c.name;
  }
}

TEST(ScreenTest, TabPrintsBlanksOverWhatIsThere) {
  Screen screen(80, 25);
  screen.write("abcdefghij");
  screen.write("\r");
  screen.write("x\ty");
  EXPECT_EQ(trimmed(screen, 1), "abcdefghij");
  EXPECT_EQ(trimmed(screen, 2), "x       y");
}

TEST(ScreenTest, TabPastTheEdgeWrapsToColumnNine) {
  Screen screen(80, 25);
  // The tab's first blank makes the pending wrap happen, and seven more lead from column 2 to
  // column 9.
  screen.write(std::string(80, 'a') + "\t");
  EXPECT_EQ(position(screen), (Position{2, 9}));
}

TEST(ScreenTest, BytesOtherThanControlsArePlacedAsCharacters) {
  Screen screen(80, 25);
  // The length is given because the text starts with a zero byte, where a plain C string would
  // end.
  screen.write(std::string("\x00\x08\x1b\xff", 4));
  EXPECT_EQ(screen.cell(1, 1).character, 0);
  EXPECT_EQ(screen.cell(1, 2).character, 8);
  EXPECT_EQ(screen.cell(1, 3).character, 27);
  EXPECT_EQ(screen.cell(1, 4).character, 255);
  EXPECT_EQ(screen.cell(1, 4).attribute, Screen::kAttribute);
  EXPECT_EQ(position(screen), (Position{1, 5}));
}

TEST(ScreenTest, BellIsRecordedAndPlacesNothing) {
  Screen screen(80, 25);
  screen.write("a\x07\x07");
  EXPECT_EQ(screen.bells(), 2);
  EXPECT_EQ(trimmed(screen, 1), "a");
  screen.mark_drawn();
  EXPECT_EQ(screen.bells(), 0);
}

TEST(ScreenTest, TwentyFourLinesScrollTheTextAreaOnly) {
  Screen screen(80, 25);
  screen.clear();
  for (int i = 1; i <= 24; ++i) print(screen, "Announcement " + std::to_string(i), true);
  for (int line = 1; line <= 23; ++line) {
    EXPECT_EQ(trimmed(screen, line), "Announcement " + std::to_string(line + 1));
  }
  EXPECT_EQ(trimmed(screen, 24), "");
  EXPECT_EQ(trimmed(screen, 25), "");
  EXPECT_EQ(position(screen), (Position{24, 1}));
}

TEST(ScreenTest, FormFeedClearsEverythingAndHomes) {
  Screen screen(80, 25);
  screen.write("abc\r\ndef");
  screen.write("\x0c");
  for (int line = 1; line <= 25; ++line) EXPECT_EQ(trimmed(screen, line), "");
  EXPECT_EQ(position(screen), (Position{1, 1}));
  EXPECT_TRUE(screen.cleared());
}

TEST(ScreenTest, PositionOnTheBottomLineScrollsIntoTheTextArea) {
  Screen screen(80, 25);
  screen.write("top");
  // The line end that follows drops the requested column 17 and scrolls once, which takes "top"
  // off the screen.
  screen.set_position(25, 17);
  EXPECT_EQ(position(screen), (Position{24, 1}));
  EXPECT_EQ(screen.scrolls(), 1);
  EXPECT_EQ(trimmed(screen, 1), "");
}

TEST(ScreenTest, RecordsWrittenCellsAcrossScrollsAndDropsThemOnClear) {
  Screen screen(80, 25);
  screen.set_position(24, 1);
  screen.mark_drawn();
  screen.write(std::string(80, 'a') + "bb");
  EXPECT_EQ(screen.scrolls(), 1);
  EXPECT_EQ(screen.written(23).first, 1);
  EXPECT_EQ(screen.written(23).last, 80);
  EXPECT_EQ(screen.written(24).first, 1);
  EXPECT_EQ(screen.written(24).last, 2);
  EXPECT_TRUE(screen.written(22).empty());

  screen.clear();
  screen.write("cd");
  EXPECT_EQ(screen.scrolls(), 0);
  EXPECT_TRUE(screen.written(23).empty());
  EXPECT_EQ(screen.written(1).last, 2);

  screen.mark_drawn();
  EXPECT_FALSE(screen.cleared());
  EXPECT_TRUE(screen.written(1).empty());
}

// The same bytes by the text area's rules and by the teletype's: where the position ends and
// whether the text area or the whole screen scrolled.
TEST(ScreenTest, TeletypeAgainstTextAreaRules) {
  struct Path {
    Position end;
    int scrolls;
  };
  struct Case {
    const char* name;
    Position start;
    std::string bytes;
    Path text_area;
    Path teletype;
  };
  const Case cases[] = {
      {"carriage return", {3, 40}, "\r", {{4, 1}, 0}, {{3, 1}, 0}},
      {"line feed", {3, 40}, "\n", {{4, 1}, 0}, {{4, 40}, 0}},
      {"line break on line H-1", {24, 5}, "\r\n", {{24, 1}, 2}, {{25, 1}, 0}},
      {"line break on line H", {24, 1}, "\r\n\r\n", {{24, 1}, 4}, {{25, 1}, 1}},
      {"backspace", {2, 5}, "\b", {{2, 6}, 0}, {{2, 4}, 0}},
      {"backspace in column 1", {2, 1}, "\b", {{2, 2}, 0}, {{2, 1}, 0}},
      {"tab is a glyph", {1, 1}, "\t", {{1, 9}, 0}, {{1, 2}, 0}},
      {"home is a glyph", {7, 3}, "\x0b", {{1, 1}, 0}, {{7, 4}, 0}},
      {"full line wraps at once", {1, 1}, std::string(80, 'a'), {{1, 81}, 0}, {{2, 1}, 0}},
      {"wrap on line H", {24, 1}, "\n" + std::string(81, 'a'), {{24, 2}, 2}, {{25, 2}, 1}},
  };
  for (const Case& c : cases) {
    Screen text_area(80, 25);
    text_area.set_position(c.start.line, c.start.column);
    text_area.mark_drawn();
    text_area.write(c.bytes);
    EXPECT_EQ(position(text_area), c.text_area.end) << c.name;
    EXPECT_EQ(text_area.scrolls(), c.text_area.scrolls) << c.name;

    Screen teletype(80, 25);
    teletype.set_position(c.start.line, c.start.column);
    teletype.mark_drawn();
    teletype.teletype(c.bytes);
    EXPECT_EQ(position(teletype), c.teletype.end) << c.name;
    EXPECT_EQ(teletype.scrolls(), c.teletype.scrolls) << c.name;
  }
}

// The text area full (position on line H-1), then the break text and the closing prompt: they
// take the last two lines; the line break after the key scrolls the whole screen. Also on the
// smallest screen, whose text area is one line.
TEST(ScreenTest, BreakTextAndPromptAfterAFullTextArea) {
  for (int height : {25, 2}) {
    Screen screen(80, height);
    screen.clear();
    for (int i = 1; i <= 30; ++i) print(screen, "Announcement " + std::to_string(i), true);
    screen.teletype("*Break*");
    screen.teletype("\r\nHit any key to return to system");
    const int on_line_1 = 30 - (height - 2) + 1;
    for (int line = 1; line <= height - 2; ++line) {
      EXPECT_EQ(trimmed(screen, line), "Announcement " + std::to_string(on_line_1 + line - 1));
    }
    EXPECT_EQ(trimmed(screen, height - 1), "*Break*") << height;
    EXPECT_EQ(trimmed(screen, height), "Hit any key to return to system") << height;

    screen.teletype("\r\n");
    if (height > 2) {
      EXPECT_EQ(trimmed(screen, 1), "Announcement " + std::to_string(on_line_1 + 1));
      EXPECT_EQ(trimmed(screen, height - 2), "*Break*");
    }
    EXPECT_EQ(trimmed(screen, height - 1), "Hit any key to return to system") << height;
    EXPECT_EQ(trimmed(screen, height), "") << height;
    EXPECT_EQ(position(screen), (Position{height, 1})) << height;
  }
}

TEST(ScreenTest, TeletypePastTheEdgeWritesWhereTheCursorIsShown) {
  Screen screen(40, 25);
  print(screen, std::string(40, 'a'), false);
  screen.teletype("*");
  EXPECT_EQ(trimmed(screen, 1), std::string(39, 'a') + "*");
  EXPECT_EQ(position(screen), (Position{2, 1}));
}

// Line H's bytes move into line H-1 with a whole-screen scroll, recorded as a text area scroll
// with both lines written, so that a drawer needs only the text area's scroll region.
TEST(ScreenTest, WholeScreenScrollIsRecordedThroughTheTextArea) {
  Screen screen(80, 25);
  screen.write("top");
  screen.set_position(24, 1);
  screen.teletype("\nbottom");
  screen.mark_drawn();
  screen.teletype("\n");
  EXPECT_EQ(trimmed(screen, 1), "");
  EXPECT_EQ(trimmed(screen, 24), "bottom");
  EXPECT_EQ(trimmed(screen, 25), "");
  EXPECT_EQ(screen.scrolls(), 1);
  EXPECT_EQ(screen.written(24).first, 1);
  EXPECT_EQ(screen.written(24).last, 80);
  EXPECT_EQ(screen.written(25).last, 80);
  EXPECT_TRUE(screen.written(23).empty());
}

TEST(ScreenTest, PrintingFromLineHGoesOnInTheTextArea) {
  Screen screen(80, 25);
  screen.set_position(24, 1);
  screen.teletype("\r\nprompt");
  print(screen, "next", false);
  EXPECT_EQ(trimmed(screen, 24), "next");
  EXPECT_EQ(trimmed(screen, 25), "prompt");
  EXPECT_EQ(position(screen), (Position{24, 5}));
}

}  // namespace
}  // namespace veldrano
