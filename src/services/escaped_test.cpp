#include "services/escaped.hpp"

#include <gtest/gtest.h>

namespace veldrano {
namespace {

// The edges of the three control ranges: C0 but the tab, DEL, C1; the bytes around them stay.
TEST(EscapedTest, ShowsEveryControlByteAsItsCode) {
  EXPECT_EQ(escaped(std::string_view("\x00\x1F\t ~", 5)), "\\x00\\x1F\t ~");
  EXPECT_EQ(escaped("\x7F\x80\x9B\x9F"), "\\x7F\\x80\\x9B\\x9F");
  EXPECT_EQ(escaped("\xA0\xE9\xFF"), "\xA0\xE9\xFF");
  EXPECT_EQ(escaped("\xC2\x9BK"), "\xC2\\x9BK");  // U+009B in UTF-8, then K: erase the line
}

}  // namespace
}  // namespace veldrano
