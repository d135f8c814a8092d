/*
 * Scans a file's bytes once for what the readers drop or misread. raw_bytes gathers the facts,
 * silent_changes words some of them for the log, and line_of turns an offset, such as a tally's
 * first, into a line number.
 */
#include "conversion/raw_bytes.hpp"

namespace veldrano {

namespace {

constexpr char kEndOfData = '\x1A';

// Needs calls in rising offset order, since only the first sets first.
void tally(ByteTally& tally, std::size_t at) {
  if (tally.count++ == 0) tally.first = at;
}

bool is_control(unsigned char byte) {
  return (byte < 0x20 && byte != '\t' && byte != '\r' && byte != '\n' && byte != '\0') ||
         byte == 0x7F;
}

std::string counted(std::size_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

}  // namespace

RawBytes raw_bytes(std::string_view bytes) {
  RawBytes found;
  found.size = bytes.size();
  found.byte_order_mark = bytes.starts_with("\xEF\xBB\xBF");
  if (std::size_t end = bytes.find(kEndOfData); end != std::string_view::npos) {
    found.end_mark = end;
    // Cut only after size is taken, which unread() needs; offsets still hold, as the front stays.
    bytes = bytes.substr(0, end);
  }
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    const auto byte = static_cast<unsigned char>(bytes[at]);
    if (byte == '\n') {
      ++found.line_feeds;
      if (at == 0 || bytes[at - 1] != '\r') tally(found.bare_line_feeds, at);
    } else if (byte == '\0') {
      tally(found.nuls, at);
    } else if (is_control(byte)) {
      tally(found.controls, at);
    }
  }
  return found;
}

int line_of(std::string_view bytes, std::size_t offset) {
  int line = 1;
  for (std::size_t at = 0; at < offset && at < bytes.size(); ++at) {
    // A CR LF ends its line at the LF.
    if (bytes[at] == '\n' || (bytes[at] == '\r' && bytes.substr(at + 1, 1) != "\n")) ++line;
  }
  return line;
}

std::vector<std::string> silent_changes(std::string_view ticket) {
  const RawBytes found = raw_bytes(ticket);
  std::vector<std::string> changes;
  // Nonzero only with an end mark set: 10 bytes with the mark at 6 leave 10 - 6 - 1 = 3.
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
