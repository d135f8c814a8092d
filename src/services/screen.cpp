#include "services/screen.hpp"

#include <algorithm>

namespace veldrano {

namespace {

constexpr unsigned char kBell = 7;
constexpr unsigned char kBackspace = 8;
constexpr unsigned char kTab = 9;
constexpr unsigned char kLineFeed = 10;
constexpr unsigned char kHome = 11;
constexpr unsigned char kFormFeed = 12;
constexpr unsigned char kCarriageReturn = 13;
constexpr unsigned char kRight = 28;
constexpr unsigned char kLeft = 29;
constexpr unsigned char kUp = 30;
constexpr unsigned char kDown = 31;

// Byte 8 is not among them, nor are 14 to 27, so printing places these as characters.
bool is_control(unsigned char byte) {
  return byte == kBell || (byte >= kTab && byte <= kCarriageReturn) ||
         (byte >= kRight && byte <= kDown);
}

}  // namespace

Screen::Screen(int width, int height)
    : width_(width),
      height_(height),
      cells_(static_cast<std::size_t>(width) * height),
      written_(height) {}

const Screen::Cell& Screen::cell(int line, int column) const {
  return cells_[static_cast<std::size_t>(line - 1) * width_ + (column - 1)];
}

void Screen::clear() {
  std::fill(cells_.begin(), cells_.end(), Cell{});
  line_ = 1;
  column_ = 1;
  cleared_ = true;
  // Bells are not reset here, so one rung before a clear still sounds at the next draw.
  scrolls_ = 0;
  std::fill(written_.begin(), written_.end(), Span{});
}

void Screen::set_position(int line, int column) {
  line_ = std::clamp(line, 1, height_);
  column_ = std::clamp(column, 1, width_);
  if (line_ == height_) line_end();
}

bool Screen::line_end_due(std::size_t length) const {
  // Past the edge on_line equals W, so the subtraction cannot go below zero. In column 61 of 80 a
  // text of 20 fits and one of 21 does not; in column 1 no length asks for a line end.
  std::size_t on_line = static_cast<std::size_t>(column_ - 1);
  return on_line > 0 && length > static_cast<std::size_t>(width_) - on_line;
}

void Screen::write(std::string_view text) {
  // Only the teletype leaves the position on line H; printing goes on in the text area, as
  // after a started program.
  if (line_ == height_) line_end();
  std::size_t at = 0;
  while (at < text.size()) {
    auto byte = static_cast<unsigned char>(text[at]);
    if (is_control(byte)) {
      put(byte);
      ++at;
      continue;
    }
    // The wrap waits for a printable byte, so a full line followed by a line end leaves no empty
    // line. It also makes room at least 1, without which the loop would not advance.
    if (column_ > width_) line_end();
    std::size_t end = at;
    std::size_t room = static_cast<std::size_t>(width_ - column_ + 1);
    while (end < text.size() && end - at < room &&
           !is_control(static_cast<unsigned char>(text[end]))) {
      ++end;
    }
    place(text.substr(at, end - at));
    at = end;
  }
}

void Screen::put(unsigned char byte) {
  switch (byte) {
    case kBell:
      ++bells_;
      return;
    case kTab:
      tab();
      return;
    case kLineFeed:
    case kCarriageReturn:
      line_end();
      return;
    case kHome:
      line_ = 1;
      column_ = 1;
      return;
    case kFormFeed:
      clear();
      return;
    case kRight:
    case kLeft:
    case kUp:
    case kDown:
      move(byte);
      return;
    default:
      if (column_ > width_) line_end();
      place(std::string_view(reinterpret_cast<const char*>(&byte), 1));
  }
}

void Screen::line_end() {
  column_ = 1;
  if (line_ >= height_ - 1) {
    scroll_text_area();
    line_ = height_ - 1;
  } else {
    ++line_;
  }
}

void Screen::teletype(std::string_view bytes) {
  column_ = std::min(column_, width_);
  for (char c : bytes) {
    switch (static_cast<unsigned char>(c)) {
      case kBell:
        ++bells_;
        break;
      case kBackspace:
        if (column_ > 1) --column_;
        break;
      case kCarriageReturn:
        column_ = 1;
        break;
      case kLineFeed:
        teletype_line_feed();
        break;
      default:
        place(std::string_view(&c, 1));
        if (column_ > width_) {
          column_ = 1;
          teletype_line_feed();
        }
    }
  }
}

void Screen::mark_drawn() {
  cleared_ = false;
  scrolls_ = 0;
  bells_ = 0;
  std::fill(written_.begin(), written_.end(), Span{});
}

// The caller sees to it that the run fits: a longer one would spill into the next line's cells.
void Screen::place(std::string_view run) {
  Cell* cells = row(line_) + (column_ - 1);
  for (std::size_t i = 0; i < run.size(); ++i) {
    cells[i] = Cell{static_cast<unsigned char>(run[i]), kAttribute};
  }
  note_written(line_, column_, column_ + static_cast<int>(run.size()) - 1);
  column_ += static_cast<int>(run.size());
}

// The stops are columns 1, 9, 17 and so on. At least one blank is printed, so column 9 goes to 17;
// column 80 goes to 81, which also counts as a stop.
void Screen::tab() {
  do {
    put(' ');
  } while (column_ % 8 != 1);
}

// Past the edge, right behaves as in column W and left goes back to column W.
void Screen::move(unsigned char direction) {
  const int bottom = height_ - 1;
  switch (direction) {
    case kRight:
      if (column_ < width_) {
        ++column_;
      } else if (line_ < bottom) {
        ++line_;
        column_ = 1;
      }
      return;
    case kLeft:
      if (column_ > 1) {
        --column_;
      } else if (line_ > 1) {
        --line_;
        column_ = width_;
      }
      return;
    case kUp:
      if (line_ > 1) --line_;
      return;
    case kDown:
      if (line_ < bottom) ++line_;
      return;
  }
}

void Screen::scroll_text_area() {
  const int bottom = height_ - 1;
  std::copy(cells_.begin() + width_, cells_.begin() + static_cast<std::ptrdiff_t>(bottom) * width_,
            cells_.begin());
  std::fill(row(bottom), row(bottom) + width_, Cell{});
  std::copy(written_.begin() + 1, written_.begin() + bottom, written_.begin());
  // The new blank line is not recorded as written: the drawer's own scroll brings it.
  written_[bottom - 1] = Span{};
  ++scrolls_;
}

void Screen::teletype_line_feed() {
  if (line_ < height_) {
    ++line_;
  } else {
    scroll_screen();
  }
}

// Recorded as a scroll of the text area and line H moved into line H-1, so that a drawer shows
// it with the text area's scroll region.
void Screen::scroll_screen() {
  const int bottom = height_ - 1;
  scroll_text_area();
  std::copy(row(height_), row(height_) + width_, row(bottom));
  std::fill(row(height_), row(height_) + width_, Cell{});
  // Both lines are recorded in full, since the terminal still shows line H's old text after the
  // text area's scroll and blanks must cover it.
  note_written(bottom, 1, width_);
  note_written(height_, 1, width_);
}

// One span covers everything, gaps included: columns 1 to 3 and then 10 to 12 give 1 to 12. The
// cells between are drawn again from the model.
void Screen::note_written(int line, int first, int last) {
  Span& span = written_[line - 1];
  if (span.empty()) {
    span = Span{first, last};
  } else {
    span.first = std::min(span.first, first);
    span.last = std::max(span.last, last);
  }
}

}  // namespace veldrano
