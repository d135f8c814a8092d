#include "services/failure.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace veldrano {
namespace {

TEST(MessageFor, KnownAndUnknownNumbers) {
  struct Case {
    int number;
    std::string_view message;
  };
  // 1 and 255 are the ends of the numbered range and have no text; 0 would expose an unfilled
  // table row.
  const std::vector<Case> cases = {
      {5, "Illegal function call"},       {6, "Overflow"},
      {9, "Subscript out of range"},      {14, "Out of string space"},
      {16, "String formula too complex"}, {57, "Device I/O error"},
      {75, "Path/File access error"},     {76, "Path not found"},
      {1, "Unprintable error"},           {255, "Unprintable error"},
      {0, "Unprintable error"},
  };
  for (const auto& c : cases) EXPECT_EQ(message_for(c.number), c.message) << c.number;
}

TEST(FormatLocation, FourUpperCaseHexDigitsEach) {
  struct Case {
    Site site;
    std::string_view text;
  };
  const std::vector<Case> cases = {
      {{0x0000, 0x0000}, "0000:0000"},
      {{0xABCD, 0x00EF}, "ABCD:00EF"},
      {{0xFFFF, 0x1234}, "FFFF:1234"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_location(c.site).view(), c.text);
}

}  // namespace
}  // namespace veldrano
