#include "conversion/raw_bytes.hpp"

#include "services/reading_rules.hpp"

namespace veldrano {

namespace {

using reading::kCarriageReturn;
using reading::kEndOfData;
using reading::kLineFeed;
using reading::kNul;

bool is_control(unsigned char byte) {
  return (byte < 0x20 && byte != '\t' && byte != kCarriageReturn && byte != kLineFeed &&
          byte != kNul) ||
         byte == 0x7F;
}

std::string counted(std::size_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

}  // namespace

bool RawByteScan::add(std::string_view piece) {
  if (found_.end_mark) return false;
  if (head_.size() < 3) head_.append(piece.substr(0, 3 - head_.size()));
  for (const char c : piece) {
    const auto byte = static_cast<unsigned char>(c);
    // A CR ends its line unless an LF follows, which then ends it.
    if (previous_ == kCarriageReturn && byte != kLineFeed) ++line_;
    auto tally = [&](ByteTally& tally) {
      if (tally.count++ != 0) return;
      tally.first = offset_;
      tally.line = line_;
      tally.byte = c;
    };
    if (byte == kEndOfData) {
      found_.end_mark = offset_;
      found_.end_mark_line = line_;
      return false;
    }
    if (byte == kLineFeed) {
      ++found_.line_feeds;
      if (previous_ != kCarriageReturn) tally(found_.bare_line_feeds);
      ++line_;
    } else if (byte == kNul) {
      tally(found_.nuls);
    } else if (is_control(byte)) {
      tally(found_.controls);
    }
    previous_ = c;
    ++offset_;
  }
  return true;
}

RawBytes RawByteScan::finish(std::size_t size) {
  found_.size = size;
  found_.byte_order_mark = head_ == "\xEF\xBB\xBF";
  return found_;
}

int line_of(std::string_view bytes, std::size_t offset) {
  int line = 1;
  for (std::size_t at = 0; at < offset && at < bytes.size(); ++at) {
    // A CR LF ends its line at the LF.
    const bool line_feed_next = at + 1 < bytes.size() && bytes[at + 1] == kLineFeed;
    if (bytes[at] == kLineFeed || (bytes[at] == kCarriageReturn && !line_feed_next)) ++line;
  }
  return line;
}

std::vector<std::string> silent_changes(const RawBytes& found) {
  std::vector<std::string> changes;
  if (found.unread() != 0) {
    changes.push_back("cut at a 0x1A at offset " + std::to_string(*found.end_mark) + ", " +
                      counted(found.unread(), "byte", "bytes") + " after it not read");
  }
  if (const std::size_t bare = found.bare_line_feeds.count; bare != 0) {
    changes.push_back(counted(bare, "LF-only line end", "LF-only line ends") +
                      " read as part of a line (no CR)");
  }
  if (found.nuls.count != 0) {
    changes.push_back(counted(found.nuls.count, "NUL byte", "NUL bytes") + " dropped");
  }
  return changes;
}

}  // namespace veldrano
