#include "services/field_reader.hpp"

#include <new>

namespace veldrano {

namespace {

constexpr std::size_t kMaxFieldLength = kMaxStringLength - 1;
constexpr int kEnd = ByteSource::kEnd;
constexpr int kNul = 0x00;
constexpr int kLineFeed = 0x0A;
constexpr int kCarriageReturn = 0x0D;
constexpr int kBlank = 0x20;
constexpr int kQuote = 0x22;
constexpr int kComma = 0x2C;

void collect(String& field, int byte, Site site) {
  if (field.size() == kMaxFieldLength) raise_failure(err::kIllegalFunctionCall, site);
  field.push_back(static_cast<char>(byte));
}

// The bytes after the opening quote mark up to the closing one, then what ends the field: blanks,
// and a comma or a CR (with an LF after it); any other byte begins the next field.
void read_quoted(ByteSource& source, String& field, Site site) {
  int byte = source.take(site);
  for (; byte != kEnd && byte != kQuote; byte = source.take(site)) {
    if (byte != kNul) collect(field, byte, site);
  }
  if (byte == kEnd) return;
  do {
    byte = source.take(site);
  } while (byte == kBlank);
  if (byte == kCarriageReturn) {
    source.consume_line_feed(site);
  } else if (byte != kComma && byte != kEnd) {
    source.give_back();
  }
}

// The bytes from first up to a comma, a CR (with an LF after it) or the end of data. LFs and
// NULs are dropped, and so is a CR right after dropped LFs.
void read_unquoted(ByteSource& source, int first, String& field, Site site) {
  bool after_line_feed = false;
  for (int byte = first; byte != kEnd && byte != kComma; byte = source.take(site)) {
    if (byte == kCarriageReturn && !after_line_feed) {
      source.consume_line_feed(site);
      return;
    }
    after_line_feed = byte == kLineFeed;
    if (byte != kLineFeed && byte != kNul && byte != kCarriageReturn) collect(field, byte, site);
  }
}

// Leading blanks and tabs go; a quote mark then starts a quoted value, else trailing blanks go.
void clean(String& field) {
  std::size_t start = field.find_first_not_of(" \t");
  if (start == String::npos) {
    field.clear();
  } else if (field[start] == kQuote) {
    std::size_t end = field.find(static_cast<char>(kQuote), start + 1);
    if (end != String::npos) field.erase(end);
    field.erase(0, start + 1);
  } else {
    field.erase(field.find_last_not_of(' ') + 1);
    field.erase(0, start);
  }
}

}  // namespace

void read_field(Channels& channels, int number, String& destination, Site site) {
  ByteSource& source = channels.input(number, site);
  int byte = source.take(site);
  while (byte == kBlank) byte = source.take(site);
  if (byte == kEnd) raise_failure(err::kInputPastEndOfFile, site);
  String field;
  try {
    if (byte == kQuote) {
      read_quoted(source, field, site);
    } else {
      read_unquoted(source, byte, field, site);
      clean(field);
    }
  } catch (const std::bad_alloc&) {
    raise_failure(err::kOutOfStringSpace, site);
  }
  destination.swap(field);
}

}  // namespace veldrano
