#include "services/screen_drawer.hpp"

#include <algorithm>
#include <string>
#include <utility>

namespace veldrano {

namespace {

// The glyph of every byte in the PC character set, as Unicode code points.
constexpr char16_t kGlyphs[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642,
    0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, 0x0020, 0x0021, 0x0022, 0x0023,
    0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B,
    0x003C, 0x003D, 0x003E, 0x003F, 0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053,
    0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B,
    0x006C, 0x006D, 0x006E, 0x006F, 0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302, 0x00C7, 0x00FC, 0x00E9, 0x00E2,
    0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2,
    0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566,
    0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0,
    0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A,
    0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Writes the glyph as one to three UTF-8 bytes, which is enough for a 16-bit code. Code 0x00E9
// becomes C3 A9 and 0x2588 becomes E2 96 88.
void append_glyph(unsigned char byte, std::string& out) {
  char16_t code = kGlyphs[byte];
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

ScreenDrawer::ScreenDrawer(platform::TerminalControls controls, int terminal_columns,
                           int terminal_rows)
    : controls_(std::move(controls)), columns_(terminal_columns), rows_(terminal_rows) {}

void ScreenDrawer::draw(Screen& screen, std::string& out) {
  const int width = std::min(screen.width(), columns_);
  const int lines = std::min(screen.height(), rows_);
  const int region_bottom = std::min(screen.height() - 1, rows_);

  if (screen.cleared()) {
    out += controls_.clear;
    cursor_line_ = 1;
    cursor_column_ = 1;
  }
  // A scroll region needs two lines: a text area of one line is drawn anew instead.
  const int scrolls = std::min(screen.scrolls(), screen.height() - 1);
  const bool text_area_drawn_anew = scrolls > 0 && region_bottom == 1;
  if (!text_area_drawn_anew) scroll_text_area(scrolls, region_bottom, out);
  for (int line = 1; line <= lines; ++line) {
    Screen::Span span =
        line == 1 && text_area_drawn_anew ? Screen::Span{1, width} : screen.written(line);
    span.last = std::min(span.last, width);
    if (!span.empty()) draw_cells(screen, line, span, out);
  }
  for (int i = 0; i < screen.bells(); ++i) out += controls_.beep;
  move_to(std::min(screen.line(), rows_), std::min(screen.column(), width), region_bottom, out);
  screen.mark_drawn();
}

void ScreenDrawer::release(const Screen& screen, std::string& out) {
  // Setting the region moves the cursor on common terminals, so the cursor is placed after it.
  if (region_set_) out += platform::with_parameters(controls_.set_scroll_region, 0, rows_ - 1);
  out += platform::with_parameters(controls_.move_to, std::min(screen.line(), rows_) - 1,
                                   std::min({screen.column(), screen.width(), columns_}) - 1);
  region_set_ = false;
  cursor_line_ = 0;
}

void ScreenDrawer::scroll_text_area(int scrolls, int region_bottom, std::string& out) {
  if (scrolls == 0) return;
  if (controls_.set_scroll_region.empty() || controls_.scroll_up.empty()) {
    // The top line taken out and a blank one put in at the text area's bottom, which pushes
    // the lines below the text area back where they were.
    for (int i = 0; i < scrolls; ++i) {
      move_to(1, 1, region_bottom, out);
      out += controls_.drop_line;
      move_to(region_bottom, 1, region_bottom, out);
      out += controls_.open_line;
    }
    return;
  }
  if (!region_set_) {
    out += platform::with_parameters(controls_.set_scroll_region, 0, region_bottom - 1);
    region_set_ = true;
    // The region sequence may have moved the cursor, so the next move is sent in full.
    cursor_line_ = 0;
  }
  // The scroll sequence scrolls when the cursor stands on the region's last line, and it leaves
  // the cursor there, so the kept position still holds.
  move_to(region_bottom, 1, region_bottom, out);
  for (int i = 0; i < scrolls; ++i) out += controls_.scroll_up;
}

void ScreenDrawer::move_to(int line, int column, int region_bottom, std::string& out) {
  if (cursor_line_ == line && cursor_column_ == column) return;
  const bool line_start_known = column == 1 && !controls_.to_line_start.empty();
  if (cursor_line_ == line && line_start_known) {
    out += controls_.to_line_start;
  } else if (cursor_line_ != 0 && cursor_line_ + 1 == line && line <= region_bottom &&
             line_start_known && !controls_.line_down.empty()) {
    // Down one line inside the scroll region, which does not scroll.
    out += controls_.to_line_start;
    out += controls_.line_down;
  } else {
    out += platform::with_parameters(controls_.move_to, line - 1, column - 1);
  }
  cursor_line_ = line;
  cursor_column_ = column;
}

void ScreenDrawer::draw_cells(const Screen& screen, int line, Screen::Span span, std::string& out) {
  move_to(line, span.first, std::min(screen.height() - 1, rows_), out);
  for (int column = span.first; column <= span.last; ++column) {
    append_glyph(screen.cell(line, column).character, out);
  }
  // Compared with the terminal's width, not the screen's: 80 cells on 132 columns leave the cursor
  // known in column 81.
  if (span.last < columns_) {
    cursor_column_ = span.last + 1;
  } else {
    cursor_line_ = 0;  // the terminal waits to wrap: its cursor is not reliably known
  }
}

}  // namespace veldrano
