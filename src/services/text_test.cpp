#include "services/text.hpp"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/failure_of.hpp"
#include "support/test_site.hpp"

namespace veldrano {
namespace {

using namespace std::string_literals;

using testing::failure_of;

TEST(Upper, ChangesOnlyTheLettersAToZ) {
  struct Case {
    String in, out;
  };
  const std::vector<Case> cases = {
      {"Area pc-distr {x}", "AREA PC-DISTR {X}"},
      {"AREA PC-DISTR", "AREA PC-DISTR"},
      {"", ""},
      {"az", "AZ"},
      // Neighbours of the letter ranges, NUL, and high bytes (0xE1 and 0xFA are a and z + 0x80).
      {"\x40\x5B\x60\x7B\x00\x7F"s, "\x40\x5B\x60\x7B\x00\x7F"s},
      {"\x80\x84\xE1\xE4\xFA\xFF", "\x80\x84\xE1\xE4\xFA\xFF"},
  };
  String buffer = "a longer earlier content";
  for (const auto& c : cases) {
    EXPECT_EQ(upper(c.in, kTestSite), c.out);
    upper_into(c.in, buffer, kTestSite);
    EXPECT_EQ(buffer, c.out);
  }
}

TEST(Upper, IntoABufferWithRoomKeepsItsStorage) {
  String buffer;
  buffer.reserve(100);
  const char* storage = buffer.data();
  upper_into("file foo.zip", buffer, kTestSite);
  upper_into("x", buffer, kTestSite);
  upper_into("release notes", buffer, kTestSite);
  EXPECT_EQ(buffer, "RELEASE NOTES");
  EXPECT_EQ(buffer.data(), storage);
}

TEST(Upper, IntoTheBufferItReadsFrom) {
  String buffer = "ab cdefg";
  upper_into(std::string_view(buffer).substr(3), buffer, kTestSite);
  EXPECT_EQ(buffer, "CDEFG");
  upper_into(buffer, buffer, kTestSite);
  EXPECT_EQ(buffer, "CDEFG");
}

TEST(Right, Cases) {
  struct Case {
    String s;
    int n;
    String out;
  };
  const std::vector<Case> cases = {
      {"PSNEWS01.TIC", 10, "NEWS01.TIC"},
      {"PSA.TIC", 10, "PSA.TIC"},
      {"PSA.TIC", 7, "PSA.TIC"},
      {"PSA.TIC", 0, ""},
      {"", 10, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(right(c.s, c.n, kTestSite), c.out) << c.s << " " << c.n;
  EXPECT_EQ(failure_of([] { right("PSA.TIC", -1, kTestSite); }), err::kIllegalFunctionCall);
}

TEST(Equality, ExactBytesAndLength) {
  const StringTable never_assigned;
  EXPECT_NE(String("Area PC-DISTR"), String("Area PC-DISTR "));
  EXPECT_NE(String("Area PC-DISTR"), String("AREA PC-DISTR"));
  EXPECT_NE("a\0b"s, "a\0c"s);
  EXPECT_EQ(String(), never_assigned.at(7, kTestSite));
  EXPECT_EQ(upper("", kTestSite), String());
  // The order behind it compares bytes as unsigned values.
  EXPECT_LT(String("\x7F"), String("\x80"));
  EXPECT_LT(String("ab"), String("abc"));
}

TEST(Concat, Cases) {
  struct Case {
    String a, b, out;
  };
  const std::vector<Case> cases = {
      {"PC", "NEWS01.TIC", "PCNEWS01.TIC"}, {"", "x", "x"}, {"x", "", "x"}, {"", "", ""},
      {"a\0"s, "\0b"s, "a\0\0b"s},
  };
  for (const auto& c : cases) EXPECT_EQ(concat(c.a, c.b, kTestSite), c.out);
}

TEST(Concat, LongerThanTheLimitFails) {
  const String a(32000, 'a');
  EXPECT_EQ(concat(a, String(767, 'b'), kTestSite).size(), kMaxStringLength);
  EXPECT_EQ(failure_of([&] { concat(a, String(768, 'b'), kTestSite); }), err::kIllegalFunctionCall);
  EXPECT_EQ(failure_of([&] { concat(String(32768, 'c'), "", kTestSite); }),
            err::kIllegalFunctionCall);
}

TEST(ToIndex, RoundsHalfToEven) {
  struct Case {
    Counter c;
    int index;
  };
  const std::vector<Case> cases = {
      {0.0f, 0},         {-0.0f, 0},          {2.5f, 2},           {3.5f, 4},
      {-0.5f, 0},        {0.5f, 0},           {1.5f, 2},           {-1.5f, -2},
      {2.4f, 2},         {2.6f, 3},           {-2.6f, -3},         {400.0f, 400},
      {32767.0f, 32767}, {-32768.0f, -32768}, {-32768.5f, -32768}, {32766.5f, 32766},
  };
  for (const auto& c : cases) EXPECT_EQ(to_index(c.c, kTestSite), c.index) << c.c;
}

TEST(ToIndex, TheRoundingModeInForceDoesNotMatter) {
  const std::vector<Counter> counters = {2.5f, 3.5f, -0.5f, -2.5f, 2.4f, 2.6f};
  for (int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
    std::vector<int> got;
    std::fesetround(mode);
    for (Counter c : counters) got.push_back(to_index(c, kTestSite));
    std::fesetround(FE_TONEAREST);
    EXPECT_EQ(got, (std::vector<int>{2, 4, 0, -2, 2, 3})) << mode;
  }
}

TEST(ToIndex, OverflowsOutsideSixteenBitsOrWithoutANumber) {
  const std::vector<Counter> counters = {
      40000.0f,
      32768.0f,
      32767.5f,
      -32769.0f,
      1e30f,
      std::numeric_limits<Counter>::quiet_NaN(),
      std::numeric_limits<Counter>::infinity(),
      -std::numeric_limits<Counter>::infinity(),
  };
  for (Counter c : counters)
    EXPECT_EQ(failure_of([&] { to_index(c, kTestSite); }), err::kOverflow) << c;
}

TEST(StringTable, EntriesZeroTo400StartEmpty) {
  StringTable table;
  for (int i = 0; i < StringTable::kSize; ++i) EXPECT_EQ(table.at(i, kTestSite), "") << i;
  table.at(0, kTestSite) = "first";
  table.at(400, kTestSite) = "last";
  table.at(399.5f, kTestSite) += "!";  // rounds to 400
  EXPECT_EQ(table.at(0, kTestSite), "first");
  EXPECT_EQ(table.at(400, kTestSite), "last!");
  EXPECT_EQ(table.at(399, kTestSite), "");
}

TEST(StringTable, IndexOutsideTheTableFails) {
  StringTable table;
  const StringTable& shown = table;
  struct Case {
    Counter c;
    int number;
  };
  const std::vector<Case> cases = {
      {401.0f, err::kSubscriptOutOfRange},
      {-1.0f, err::kSubscriptOutOfRange},
      {400.6f, err::kSubscriptOutOfRange},
      {40000.0f, err::kOverflow},
      {std::numeric_limits<Counter>::quiet_NaN(), err::kOverflow},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure_of([&] { table.at(c.c, kTestSite); }), c.number) << c.c;
    EXPECT_EQ(failure_of([&] { shown.at(c.c, kTestSite); }), c.number) << c.c;
  }
  for (int n : {-1, 401}) {
    EXPECT_EQ(failure_of([&] { table.entry(n, kTestSite); }), err::kSubscriptOutOfRange) << n;
    EXPECT_EQ(failure_of([&] { shown.entry(n, kTestSite); }), err::kSubscriptOutOfRange) << n;
  }
  EXPECT_EQ(&table.entry(400, kTestSite), &table.at(400, kTestSite));
}

TEST(StringTable, SubscriptIsRoundedHalfToEven) {
  StringTable table;
  const std::pair<Counter, Counter> cases[] = {{2.5f, 2.0f},  {3.5f, 4.0f},     {3.4f, 3.0f},
                                               {-0.4f, 0.0f}, {400.4f, 400.0f}, {0.5f, 0.0f}};
  for (auto [subscript, entry] : cases) {
    EXPECT_EQ(&table.at(subscript, kTestSite), &table.at(entry, kTestSite)) << subscript;
  }
}

TEST(Assign, StoresACopy) {
  StringTable V, A;
  V.at(1, kTestSite) = "FOO";
  assign(A.at(3, kTestSite), V.at(1, kTestSite), kTestSite);
  assign(V.at(1, kTestSite), "BAR", kTestSite);
  EXPECT_EQ(A.at(3, kTestSite), "FOO");
  EXPECT_EQ(V.at(1, kTestSite), "BAR");
}

TEST(Assign, FromAPartOfItself) {
  String s = "File FOO.ZIP";
  assign(s, std::string_view(s).substr(5, 3), kTestSite);
  EXPECT_EQ(s, "FOO");
  assign(s, s, kTestSite);
  EXPECT_EQ(s, "FOO");
}

TEST(Failures, LeaveOperandsAndDestinationAsTheyWere) {
  StringTable A;
  A.at(3, kTestSite) = "keep";
  const String big(32000, 'a');
  const String tail(768, 'b');
  String destination = "before";

  EXPECT_EQ(failure_of([&] { assign(destination, concat(big, tail, kTestSite), kTestSite); }),
            err::kIllegalFunctionCall);
  EXPECT_EQ(failure_of([&] { assign(destination, right(big, -1, kTestSite), kTestSite); }),
            err::kIllegalFunctionCall);
  EXPECT_EQ(failure_of([&] { assign(A.at(401, kTestSite), A.at(3, kTestSite), kTestSite); }),
            err::kSubscriptOutOfRange);

  EXPECT_EQ(destination, "before");
  EXPECT_EQ(big, String(32000, 'a'));
  EXPECT_EQ(tail, String(768, 'b'));
  for (int i = 0; i < StringTable::kSize; ++i) {
    EXPECT_EQ(A.at(i, kTestSite), i == 3 ? "keep" : "") << i;
  }
}

TEST(Failures, CarryThePlaceOfCall) {
  const StringTable table;
  auto site_of = [](auto&& f) {
    try {
      f();
    } catch (const Failure& failure) {
      return format_location(failure.site);
    }
    return format_location(Site{0, 0});
  };
  EXPECT_EQ(site_of([] { right("x", -1, Site{0xA1, 1}); }).view(), "00A1:0001");
  EXPECT_EQ(site_of([&] { table.at(401, Site{0xA1, 2}); }).view(), "00A1:0002");
  EXPECT_EQ(site_of([] { concat(String(32767, 'x'), "y", Site{0xA1, 3}); }).view(), "00A1:0003");
}

}  // namespace
}  // namespace veldrano
