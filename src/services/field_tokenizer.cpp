#include "services/field_tokenizer.hpp"

#include "services/reading_rules.hpp"

namespace veldrano {

namespace {

constexpr std::size_t kMaxFieldLength = kMaxStringLength - 1;
constexpr int kEnd = ByteSource::kEnd;
using reading::kCarriageReturn;
using reading::kLineFeed;
using reading::kNul;
constexpr int kBlank = 0x20;
constexpr int kQuote = 0x22;
constexpr int kComma = 0x2C;

void collect(String& text, int byte, Site site) {
  if (text.size() == kMaxFieldLength) raise_failure(err::kIllegalFunctionCall, site);
  text.push_back(static_cast<char>(byte));
}

}  // namespace

bool FieldTokenizer::next(String* text, Site site) {
  int byte = take(site);
  while (byte == kBlank) byte = take(site);
  if (byte == kEnd) return false;
  start_line_ = line_of_last_;
  quoted_ = byte == kQuote;
  if (quoted_) {
    read_quoted(text, site);
  } else {
    read_unquoted(byte, text, site);
  }
  return true;
}

int FieldTokenizer::take(Site site) {
  const int byte = source_.take(site);
  if (!counted_) return byte;
  before_last_ = count_;
  line_of_last_ = count_.line;
  if (byte == kEnd) return byte;
  const bool bare = byte == kLineFeed && count_.previous != kCarriageReturn;
  if (byte == kCarriageReturn || bare) ++count_.line;
  count_.previous = byte;
  return byte;
}

void FieldTokenizer::give_back() {
  source_.give_back();
  if (counted_) count_ = before_last_;
}

void FieldTokenizer::consume_line_feed(Site site) {
  int next = take(site);
  if (next != kLineFeed && next != kEnd) give_back();
}

// The bytes after the opening quote mark up to the closing one, then what ends the field: blanks,
// and a comma or a CR (with an LF after it); any other byte begins the next field.
void FieldTokenizer::read_quoted(String* text, Site site) {
  int byte = take(site);
  for (; byte != kEnd && byte != kQuote; byte = take(site)) {
    if (byte != kNul && text) collect(*text, byte, site);
  }
  if (byte == kEnd) return;
  do {
    byte = take(site);
  } while (byte == kBlank);
  if (byte == kCarriageReturn) {
    consume_line_feed(site);
  } else if (byte != kComma && byte != kEnd) {
    give_back();
  }
}

// The bytes from first up to a comma, a CR (with an LF after it) or the end of data.
void FieldTokenizer::read_unquoted(int first, String* text, Site site) {
  bool after_line_feed = false;
  for (int byte = first; byte != kEnd && byte != kComma; byte = take(site)) {
    if (byte == kCarriageReturn && !after_line_feed) {
      consume_line_feed(site);
      return;
    }
    after_line_feed = byte == kLineFeed;
    if (byte != kLineFeed && byte != kNul && byte != kCarriageReturn && text) {
      collect(*text, byte, site);
    }
  }
}

}  // namespace veldrano
