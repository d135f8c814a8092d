#pragma once
// Brings a terminal up to date with the screen model using the terminal's own control
// sequences, drawing only what changed: written cells, a scroll of the text area through a scroll
// region (or, on a terminal without one, by taking out and putting in lines; a text area of one
// line is drawn anew), a clear of the whole terminal.
// The model is drawn in the terminal's top-left corner; cells beyond the terminal's size are left
// out. Bytes placed as characters are shown with the PC character set's glyphs, encoded as UTF-8.

#include <string>

#include "platform/terminal_controls.hpp"
#include "services/screen.hpp"

namespace veldrano {

class ScreenDrawer {
 public:
  ScreenDrawer(platform::TerminalControls controls, int terminal_columns, int terminal_rows);

  const platform::TerminalControls& controls() const { return controls_; }

  // Appends to out what brings the terminal up to date with the screen and leaves the cursor at
  // the output position (column W while past the edge); then marks the screen drawn.
  void draw(Screen& screen, std::string& out);
  // Appends what gives the terminal back: the scroll region reset and the cursor at the output
  // position. Afterwards the terminal may change behind the drawer's back; the next draw sets
  // the region again and does not rely on where the cursor was.
  void release(const Screen& screen, std::string& out);

 private:
  void scroll_text_area(int scrolls, int region_bottom, std::string& out);
  void move_to(int line, int column, int region_bottom, std::string& out);
  void draw_cells(const Screen& screen, int line, Screen::Span span, std::string& out);

  platform::TerminalControls controls_;
  int columns_;
  int rows_;
  bool region_set_ = false;
  int cursor_line_ = 0;  // where the terminal's cursor stands; 0 when not known
  int cursor_column_ = 0;
};

}  // namespace veldrano
