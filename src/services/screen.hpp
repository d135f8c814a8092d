#pragma once
// The text screen as a model in memory: W x H cells of character and attribute, the text area
// (lines 1 to H-1), the output position with deferred wrap, the character rules of printing, and
// the display's teletype rules for bytes written straight to standard output.
// It is the single source of truth for what the terminal shows; it also records what changed
// since the last draw (a clear, scrolls, the written cells of each line, bells) so that a drawer
// can bring the terminal up to date with little output.

#include <cstddef>
#include <string_view>
#include <vector>

namespace veldrano {

class Screen {
 public:
  static constexpr unsigned char kAttribute = 0x07;  // light grey on black, also for blanks

  struct Cell {
    unsigned char character = ' ';
    unsigned char attribute = kAttribute;
  };
  // Columns first to last of one line written since the last draw; empty when first > last.
  struct Span {
    int first = 1;
    int last = 0;
    bool empty() const { return first > last; }
  };

  Screen(int width, int height);  // blank, position at line 1, column 1

  int width() const { return width_; }
  int height() const { return height_; }
  int line() const { return line_; }
  int column() const { return column_; }  // width() + 1 while past the right edge
  const Cell& cell(int line, int column) const;

  // Blanks every line, line H included; position to line 1, column 1.
  void clear();
  // Places the position (clamped to the screen); on line H a line end follows, so the position
  // ends at column 1 of the last line of the text area after a scroll.
  void set_position(int line, int column);

  // The fit rule: whether a line end comes before a text of this length.
  bool line_end_due(std::size_t length) const;
  // Prints a text by the character rules, printable bytes in runs; from line H (where only the
  // teletype leaves the position) a line end comes first.
  void write(std::string_view text);
  // One byte by the character rules.
  void put(unsigned char byte);
  void line_end();

  // Bytes as the display's teletype shows them, from the cursor (column W while past the edge):
  // 13 to column 1, 10 one line down, 8 one column left, 7 the bell; every other byte is
  // placed, and after column W the cursor goes to column 1 of the next line at once. A line
  // feed on line H-1 moves to line H; only one on line H scrolls the whole screen.
  void teletype(std::string_view bytes);

  // What changed since the last mark_drawn(). Cells written before a scroll move up with it;
  // scrolls and writes before a clear are dropped by it.
  bool cleared() const { return cleared_; }
  int scrolls() const { return scrolls_; }
  int bells() const { return bells_; }
  const Span& written(int line) const { return written_[line - 1]; }
  void mark_drawn();

 private:
  Cell* row(int line) { return &cells_[static_cast<std::size_t>(line - 1) * width_]; }
  void place(std::string_view run);  // printable bytes that fit on the current line
  void tab();
  void move(unsigned char direction);
  void scroll_text_area();
  void teletype_line_feed();
  void scroll_screen();
  void note_written(int line, int first, int last);

  int width_;
  int height_;
  int line_ = 1;
  int column_ = 1;
  std::vector<Cell> cells_;
  bool cleared_ = false;
  int scrolls_ = 0;
  int bells_ = 0;
  std::vector<Span> written_;
};

}  // namespace veldrano
