#include "services/field_tokenizer.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "services/field_reader.hpp"
#include "support/failure_of.hpp"
#include "support/temp_dir.hpp"
#include "support/test_site.hpp"

namespace veldrano {
namespace {

using namespace std::string_literals;
using testing::failure_of;
using testing::write_file;

class FieldTokenizerTest : public ::testing::Test {
 protected:
  void open_with(const std::string& bytes) {
    channels_.close(1, kTestSite);
    write_file("IN.DAT", bytes);
    channels_.open("IN.DAT", 1, kModeRead, kTestSite);
  }

  struct Places {
    std::vector<int> start_lines;
    bool operator==(const Places&) const = default;
  };

  // Walks the whole file, with or without taking the fields' text.
  Places places(const std::string& bytes, bool with_text) {
    open_with(bytes);
    FieldTokenizer fields(channels_.input(1, kTestSite), FieldTokenizer::Lines::kCounted);
    Places found;
    String text;
    while (fields.next(with_text ? &text : nullptr, kTestSite)) {
      found.start_lines.push_back(fields.start_line());
      text.clear();
    }
    return found;
  }

  testing::TempDir dir_;
  platform::DosView dos_;
  GroupCommit commits_{dos_, {}};
  Channels channels_{dos_, commits_};
};

TEST_F(FieldTokenizerTest, TellsTheLineEachFieldBeginsOnAsAnEditorCountsThem) {
  struct Case {
    std::string bytes;
    std::vector<int> start_lines;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"a,b\r\nc,d\r\n", {1, 1, 2, 2}},
      {"a,b\rc,d\r", {1, 1, 2, 2}},
      {"\r\n\r\nx", {1, 2, 3}},
      // Blanks before a field are not its start; an empty line is a field of its own.
      {"a,\r\n   \r\n  b", {1, 1, 2, 3}},
      // LF alone ends an editor's line, not a field: the field goes on over it.
      {"a,b\nc,d\n", {1, 1, 2}},
      {"a\n\rb", {1}},
      {"a\r\n\nb", {1, 2}},
      // A quoted field runs over line ends; after it, blanks, then what ends it.
      {"\"a\r\nb\",c\r\nd", {1, 2, 3}},
      {"\"a\"  \r\nb", {1, 2}},
      {"\"a\"\r\n\r\nb", {1, 2, 3}},
      // A byte given back after a closing quote mark is counted once.
      {"\"a\"\nb", {1, 1}},
      {"\"a\"b\r\nc", {1, 1, 2}},
      {"\"a\n\"b", {1, 2}},
      // Data end at a 0x1A.
      {"a\r\n\x1A\nb", {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    EXPECT_EQ(places(c.bytes, false), (Places{c.start_lines}));
  }
}

// What --check shows of a file must be what the field reader makes of it: passing fields over
// takes exactly the bytes that reading them takes, and finds as many fields as the reader reads.
TEST_F(FieldTokenizerTest, PassesOverTheFieldsTheReaderReads) {
  std::mt19937 random(11);
  const std::string alphabet = "ab \t\",\r\n\0\x1A"s;
  for (int round = 0; round < 2000; ++round) {
    std::string bytes;
    for (int n = static_cast<int>(random() % 24); n > 0; --n) {
      bytes += alphabet[random() % alphabet.size()];
    }
    SCOPED_TRACE(::testing::PrintToString(bytes));
    const Places passed_over = places(bytes, false);
    ASSERT_EQ(places(bytes, true), passed_over);
    open_with(bytes);
    String field;
    std::size_t read = 0;
    while (failure_of([&] { read_field(channels_, 1, field, kTestSite); }) == 0) ++read;
    ASSERT_EQ(read, passed_over.start_lines.size());
  }
}

TEST_F(FieldTokenizerTest, PassesOverAFieldTooLongToRead) {
  open_with(std::string(40000, 'a') + "\r\nb");
  FieldTokenizer fields(channels_.input(1, kTestSite), FieldTokenizer::Lines::kCounted);
  ASSERT_TRUE(fields.next(nullptr, kTestSite));
  ASSERT_TRUE(fields.next(nullptr, kTestSite));
  EXPECT_EQ(fields.start_line(), 2);
  EXPECT_FALSE(fields.next(nullptr, kTestSite));
}

}  // namespace
}  // namespace veldrano
