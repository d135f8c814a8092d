#include "conversion/keyword_search.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "services/text.hpp"
#include "support/test_site.hpp"

namespace veldrano {
namespace {

// The search as plain nested loops: every record, at every column from 6 to 80, compares the
// upper-cased substring of the keyword's length. Empty keywords are passed over.
KeywordHit literal_search(const std::vector<std::string>& keywords, std::string_view line) {
  for (std::size_t record = 0; record < keywords.size(); ++record) {
    const std::string& keyword = keywords[record];
    if (keyword.empty()) continue;
    for (int column = 6; column <= 80; ++column) {
      if (static_cast<std::size_t>(column) > line.size()) break;
      std::string part(line.substr(column - 1, keyword.size()));
      for (char& c : part) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      }
      if (part == keyword) return {static_cast<int>(record + 1), column};
    }
  }
  return {};
}

KeywordHit fast_search(const std::vector<std::string>& keywords, std::string_view line,
                       std::size_t table_bytes = KeywordSearch::kTableBytes) {
  std::vector<std::string_view> views(keywords.begin(), keywords.end());
  return KeywordSearch(views, table_bytes).find(line);
}

struct Case {
  const char* name;
  std::vector<std::string> keywords;
  std::string line;
  KeywordHit expected;
};

TEST(KeywordSearch, FindsWhatTheNestedLoopsFind) {
  std::string col80 = std::string(79, '.') + "ABCDEF";
  std::string col81 = std::string(80, '.') + "ABC";
  const Case cases[] = {
      {"keyword at column 6", {"FOO"}, "File FOO.ZIP", {1, 6}},
      {"keyword at column 3 is not seen", {"FOO"}, "F FOO.ZIP", {0, 0}},
      {"first record wins over a keyword further left", {"ZIP", "FOO"}, "File FOO.ZIP", {1, 10}},
      {"leftmost column within one record", {"AB"}, "xxxxxAByyAB", {1, 6}},
      {"keyword must lie wholly inside the line", {"ZIPX"}, "File FOO.ZIP", {0, 0}},
      {"start at column 80 reaching past it", {"ABCDEF"}, col80, {1, 80}},
      {"start at column 81 is not found", {"ABC"}, col81, {0, 0}},
      {"line text is compared upper-cased", {"FOO"}, "File foo.zip", {1, 6}},
      {"a keyword left in lower case never matches", {"foo"}, "File foo.zip", {0, 0}},
      {"empty keyword matches nothing", {"", "ZIP"}, "File FOO.ZIP", {2, 10}},
      {"duplicate keyword: the first record", {"X", "ZIP", "ZIP"}, "File A.ZIP", {2, 8}},
      {"nested keywords", {"ABCD", "BC"}, "12345ABCD", {1, 6}},
      {"suffix keyword of a longer one", {"CD", "ABCD"}, "12345ABCD", {1, 8}},
      {"short line", {"A"}, "AAAA", {0, 0}},
      {"a keyword that a longer one continues with NUL",
       {"AB", std::string("AB\0C", 4)},
       std::string("12345AB\0C", 9),
       {1, 6}},
      {"a longer keyword continued with NUL first",
       {std::string("AB\0C", 4), "AB"},
       std::string("12345AB\0C", 9),
       {1, 6}},
  };
  // With a budget of nothing, the table holds keywords of one byte only.
  for (std::size_t table_bytes : {KeywordSearch::kTableBytes, std::size_t{0}}) {
    for (const auto& c : cases) {
      KeywordHit hit = fast_search(c.keywords, c.line, table_bytes);
      EXPECT_EQ(hit.record, c.expected.record) << c.name << ", budget " << table_bytes;
      EXPECT_EQ(hit.column, c.expected.column) << c.name << ", budget " << table_bytes;
    }
  }
  for (const auto& c : cases) {
    KeywordHit literal = literal_search(c.keywords, c.line);
    EXPECT_EQ(literal.record, c.expected.record) << c.name << " (literal)";
  }
}

void expect_same_hit(const std::vector<std::string>& keywords, std::string_view line,
                     std::size_t table_bytes, int round) {
  KeywordHit literal = literal_search(keywords, line);
  KeywordHit fast = fast_search(keywords, line, table_bytes);
  ASSERT_EQ(fast.record, literal.record) << "line '" << line << "' round " << round;
  ASSERT_EQ(fast.column, literal.column) << "line '" << line << "' round " << round;
}

TEST(KeywordSearch, AgreesWithTheNestedLoopsOnRandomInput) {
  std::mt19937 random(12345);
  // A small alphabet makes overlapping and nested matches common; NUL and bytes from 0x80 on
  // are bytes like any other, and lower-case letters in a keyword make it match nothing.
  const std::string alphabet("ABCabc .-\x00\x01\x80\xE4\xFF", 14);
  auto text = [&](std::size_t length) {
    std::string s;
    for (std::size_t i = 0; i < length; ++i) s += alphabet[random() % alphabet.size()];
    return s;
  };
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::string> keywords;
    int records = static_cast<int>(random() % 8);
    for (int r = 0; r < records; ++r) {
      std::string keyword = text(random() % 5);
      for (char& c : keyword) {
        if (c >= 'a' && c <= 'z' && random() % 4 != 0) c = static_cast<char>(c - 32);
      }
      keywords.push_back(keyword);
    }
    expect_same_hit(keywords, text(random() % 100), KeywordSearch::kTableBytes, round);
  }
}

// Many keywords sharing a head and differing after it, and lines made of pieces of them, so
// that the head is found often and what follows decides: heads just within the table's longest
// keyword and heads far beyond it, with a full table budget and with a budget of nothing (the
// table then holds keywords of one byte only).
TEST(KeywordSearch, AgreesWithTheNestedLoopsOnKeywordsSharingAHead) {
  std::mt19937 random(54321);
  auto tail = [&](std::size_t length) {
    std::string s;
    for (std::size_t i = 0; i < length; ++i) s += "HAB"[random() % 3];
    return s;
  };
  for (std::size_t head_length : {KeywordSearch::kLongestInTable - 2, std::size_t{150}}) {
    const std::string head(head_length, 'H');
    for (std::size_t table_bytes : {KeywordSearch::kTableBytes, std::size_t{0}}) {
      for (int round = 0; round < 1000; ++round) {
        std::vector<std::string> keywords;
        int records = 1 + static_cast<int>(random() % 6);
        for (int r = 0; r < records; ++r) keywords.push_back(head + tail(random() % 12));
        std::string line = tail(random() % 10);
        while (line.size() < 90 + head_length) {
          line += random() % 2 ? keywords[random() % records] : tail(3);
        }
        // A view of the line cut short, so that a look past its end would find the rest.
        expect_same_hit(keywords, std::string_view(line).substr(0, random() % line.size()),
                        table_bytes, round);
      }
    }
  }
}

// Keywords cut from one text of long runs of a byte, so that they are prefixes, suffixes and
// parts of each other and of the lines, many longer than the 75 start columns or than the line,
// some with one byte changed: the stretch of a line that begins some keyword runs on far past
// each start.
TEST(KeywordSearch, AgreesWithTheNestedLoopsOnKeywordsThatArePartsOfEachOther) {
  std::mt19937 random(8642);
  for (int round = 0; round < 1500; ++round) {
    std::string text;
    while (text.size() < 400) text += std::string(1 + random() % 60, 'A') + "AB"[random() % 2];
    auto piece = [&](std::size_t longest) {
      std::size_t start = random() % text.size();
      return text.substr(start, 1 + random() % longest);
    };
    std::vector<std::string> keywords;
    int records = 1 + static_cast<int>(random() % 12);
    for (int r = 0; r < records; ++r) {
      std::string keyword = piece(r % 2 ? 40 : 250);
      if (random() % 4 == 0) keyword[random() % keyword.size()] = 'B';
      keywords.push_back(keyword);
    }
    std::string line = random() % 2 ? text : piece(300);
    if (random() % 2) {
      for (char& c : line) c = static_cast<char>(c + 32);
    }
    for (std::size_t table_bytes : {KeywordSearch::kTableBytes, std::size_t{0}}) {
      expect_same_hit(keywords, line, table_bytes, round);
    }
  }
}

// Many keywords over every byte value give many classes and states; a small budget shortens
// the heads. Lines are pieces of the keywords, some with their letters in lower case, among
// random bytes.
TEST(KeywordSearch, AgreesWithTheNestedLoopsOnManyKeywordsOfAnyBytes) {
  std::mt19937 random(2468);
  auto any_bytes = [&](std::size_t length) {
    std::string s;
    for (std::size_t i = 0; i < length; ++i) s += static_cast<char>(random() % 256);
    return s;
  };
  for (std::size_t table_bytes : {KeywordSearch::kTableBytes, std::size_t{4096}}) {
    for (int round = 0; round < 200; ++round) {
      std::vector<std::string> keywords;
      for (int r = 0; r < 400; ++r) {
        std::string keyword = any_bytes(1 + random() % (r % 2 ? 3 : 40));
        if (random() % 8 != 0) keyword = upper(keyword, kTestSite);
        keywords.push_back(keyword);
      }
      std::string line = any_bytes(random() % 8);
      while (line.size() < 130) {
        std::string piece = keywords[random() % keywords.size()];
        piece.resize(random() % (piece.size() + 1));
        if (random() % 2) {
          for (char& c : piece) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
          }
        }
        line += piece + any_bytes(random() % 3);
      }
      // A view of the line cut short, so that a look past its end would find the rest.
      expect_same_hit(keywords, std::string_view(line).substr(0, random() % line.size()),
                      table_bytes, round);
    }
  }
}

// The largest mapping there can be: 400 keywords of 32,000 bytes of every value.
TEST(KeywordSearch, LongestKeywordsOfAnyBytesStayWithinTheTableBudget) {
  std::mt19937 random(97531);
  std::vector<std::string> keywords;
  for (int r = 0; r < 400; ++r) {
    std::string keyword;
    for (int i = 0; i < 32000; ++i) keyword += static_cast<char>(random() % 256);
    keywords.push_back(upper(keyword, kTestSite));
  }
  std::vector<std::string_view> views(keywords.begin(), keywords.end());
  KeywordSearch search(views);
  EXPECT_LE(search.table_bytes(), KeywordSearch::kTableBytes);
  std::string line = "Desc " + keywords[399];
  EXPECT_EQ(search.find(line).record, 400);
  line.back() = static_cast<char>(line.back() ^ 1);
  EXPECT_EQ(search.find(line).record, 0);
}

}  // namespace
}  // namespace veldrano
