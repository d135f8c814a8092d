#include "conversion/raw_bytes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veldrano {
namespace {

using namespace std::string_literals;

// The facts of bytes held whole.
RawBytes raw_bytes(std::string_view bytes) {
  RawByteScan scan;
  scan.add(bytes);
  return scan.finish(bytes.size());
}

// The first line that ends in LF alone, as --check names it: an editor's line of the first LF
// not right after a CR, in the part before a 0x1A; 0 when there is none.
int first_bare_line(const std::string& bytes) {
  const RawBytes raw = raw_bytes(bytes);
  if (raw.bare_line_feeds.count == 0) return 0;
  EXPECT_EQ(raw.bare_line_feeds.line, line_of(bytes, raw.bare_line_feeds.first));
  return raw.bare_line_feeds.line;
}

TEST(RawBytesTest, NamesTheFirstLineThatEndsInLineFeedAlone) {
  struct Case {
    std::string bytes;
    int line;
  };
  const std::vector<Case> cases = {
      {"", 0},
      {"a,b\r\nc,d\r\n", 0},
      {"a,b\rc,d\r", 0},
      {"a,b\nc,d\n", 1},
      {"a\n\rb", 1},
      {"a\r\n\nb", 2},
      {"a\rb\r\n\nc", 3},
      // Inside a quoted field all the same: the file's bytes are looked at, not its fields.
      {"\"a\n\"b", 1},
      {"\"a\"\nb", 1},
      // The readers stop at a 0x1A.
      {"a\r\n\x1A\nb", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    EXPECT_EQ(first_bare_line(c.bytes), c.line);
  }
}

TEST(RawBytesTest, CountsWhatTheReadersPassOverUpToTheFirstEndMark) {
  const RawBytes raw = raw_bytes(
      "\xEF\xBB\xBF"
      "a\0\x1B\nb\r\nc\x7F\0\n\x1A\n\0\x07"s);
  EXPECT_EQ(raw.size, 18u);
  EXPECT_TRUE(raw.byte_order_mark);
  ASSERT_TRUE(raw.end_mark);
  EXPECT_EQ(*raw.end_mark, 14u);
  EXPECT_EQ(raw.unread(), 3u);
  EXPECT_EQ(raw.line_feeds, 3u);
  EXPECT_EQ(raw.bare_line_feeds.count, 2u);
  EXPECT_EQ(raw.bare_line_feeds.first, 6u);
  EXPECT_EQ(raw.nuls.count, 2u);
  EXPECT_EQ(raw.nuls.first, 4u);
  EXPECT_EQ(raw.controls.count, 2u);  // the ESC and the DEL; TAB, CR and LF are no controls here
  EXPECT_EQ(raw.controls.first, 5u);

  const RawBytes clean = raw_bytes("a\tb\r\n\x1A");
  EXPECT_FALSE(clean.byte_order_mark);
  EXPECT_EQ(clean.unread(), 0u);  // a 0x1A as the last byte hides nothing
  EXPECT_EQ(clean.bare_line_feeds.count + clean.nuls.count + clean.controls.count, 0u);
}

// Fed in pieces of every size, the scan finds what one look at the whole finds, and stops at the
// first 0x1A.
TEST(RawBytesTest, FindsTheSameFactsPieceByPiece) {
  const std::string bytes =
      "\xEF\xBB\xBF"
      "a\0\x1B\nb\r\nc\r\x7F\0\n\rd\x1A\n\0\x07"s;
  const RawBytes whole = raw_bytes(bytes);
  EXPECT_EQ(whole.end_mark_line, line_of(bytes, *whole.end_mark));
  EXPECT_EQ(whole.controls.line, line_of(bytes, whole.controls.first));
  EXPECT_EQ(whole.controls.byte, '\x1B');
  for (std::size_t piece = 1; piece <= bytes.size(); ++piece) {
    RawByteScan scan;
    std::size_t at = 0;
    while (at < bytes.size() && scan.add(std::string_view(bytes).substr(at, piece))) at += piece;
    EXPECT_LE(at, *whole.end_mark) << "read on after the 0x1A, in pieces of " << piece;
    const RawBytes found = scan.finish(bytes.size());
    for (auto tally : {&RawBytes::bare_line_feeds, &RawBytes::nuls, &RawBytes::controls}) {
      EXPECT_EQ((found.*tally).count, (whole.*tally).count) << piece;
      EXPECT_EQ((found.*tally).first, (whole.*tally).first) << piece;
      EXPECT_EQ((found.*tally).line, (whole.*tally).line) << piece;
    }
    EXPECT_EQ(found.byte_order_mark, whole.byte_order_mark) << piece;
    EXPECT_EQ(found.end_mark, whole.end_mark) << piece;
    EXPECT_EQ(found.end_mark_line, whole.end_mark_line) << piece;
    EXPECT_EQ(found.line_feeds, whole.line_feeds) << piece;
  }
}

TEST(RawBytesTest, CountsLinesAsAnEditorDoes) {
  const std::string bytes = "a\r\nb\rc\nd\n\re";
  const std::vector<int> lines = {1, 1, 1, 2, 2, 3, 3, 4, 4, 5, 6};
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    EXPECT_EQ(line_of(bytes, at), lines[at]) << "offset " << at;
  }
}

TEST(RawBytesTest, ListsTheSilentChangesToATicket) {
  struct Case {
    std::string bytes;
    std::vector<std::string> changes;
  };
  const std::vector<Case> cases = {
      {"Area PC-X\r\nFile A.ZIP\r\n\x1A", {}},
      {"a\r\nb\r\n\x1A"
       "c\r\n",
       {"cut at a 0x1A at offset 6, 3 bytes after it not read"}},
      {"a\nArea PC-X\r\n", {"1 LF-only line end read as part of a line (no CR)"}},
      {"a\0\r\nb\r\n"s, {"1 NUL byte dropped"}},
      // Only what comes before the 0x1A is read, and so changed.
      {"a\nb\n\0\0\r\n\x1A\n\0x"s,
       {"cut at a 0x1A at offset 8, 3 bytes after it not read",
        "2 LF-only line ends read as part of a line (no CR)", "2 NUL bytes dropped"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    EXPECT_EQ(silent_changes(raw_bytes(c.bytes)), c.changes);
  }
}

}  // namespace
}  // namespace veldrano
