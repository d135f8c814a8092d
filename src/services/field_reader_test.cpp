#include "services/field_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/failure_of.hpp"
#include "support/temp_dir.hpp"
#include "support/test_site.hpp"

namespace veldrano {
namespace {

using namespace std::string_literals;
using testing::write_file;

using testing::failure_of;

class FieldReaderTest : public ::testing::Test {
 protected:
  void open_with(const std::string& bytes) {
    write_file("IN.DAT", bytes);
    channels_.open("IN.DAT", 1, kModeRead, kTestSite);
  }

  testing::TempDir dir_;
  platform::DosView dos_;
  GroupCommit commits_{dos_, {}};
  Channels channels_{dos_, commits_};
};

TEST_F(FieldReaderTest, ReadsFieldsUntilTheDataEnd) {
  struct Case {
    std::string bytes;
    std::vector<std::string> fields;  // then the next read fails with 62
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"   ", {}},
      {"a,b\r\n   ", {"a", "b"}},
      {"a,b\x1A"
       "c,d\r\n",
       {"a", "b"}},
      // Fields are not bound to lines; an empty line is an empty field.
      {"a\r\nx,y\r\n", {"a", "x", "y"}},
      {"a,b,c\r\nd\r\n", {"a", "b", "c", "d"}},
      {"\r\n,\r\n", {"", "", ""}},
      {"a,b\r\n\r\n", {"a", "b", ""}},
      {"   \r\nx", {"", "x"}},
      // Quoted fields keep everything up to the closing quote mark but NULs.
      {"\"Area FOO, BAR\",Area BAZ\r\n", {"Area FOO, BAR", "Area BAZ"}},
      {"\" a\tb \",c", {" a\tb ", "c"}},
      {"\"a\r\nb\0c\"\r\nd"s, {"a\r\nbc", "d"}},
      {"\"\",x", {"", "x"}},
      {"\"abc\r\n,def\r\n", {"abc\r\n,def\r\n"}},
      {"\"abc\"", {"abc"}},
      // After the closing quote: blanks, then a comma, a CR with its LF, or the next field.
      {"\"abc\"def,ghi", {"abc", "def", "ghi"}},
      {"\"a\"   ,b", {"a", "b"}},
      {"\"a\"  \r\nb", {"a", "b"}},
      {"\"a\"\rb", {"a", "b"}},
      {"\"a\"  \t,b", {"a", "", "b"}},
      // Unquoted fields: cleaned of leading blanks and tabs and of trailing blanks only.
      {"  abc  ,  def  \r\n", {"abc", "def"}},
      {"\tabc\t,x", {"abc\t", "x"}},
      {"abc \t ,x", {"abc \t", "x"}},
      {"a b,c", {"a b", "c"}},
      {"ab\"c\",d", {"ab\"c\"", "d"}},
      // LFs and NULs are dropped, and so is a CR right after dropped LFs.
      {"a\nb,c", {"ab", "c"}},
      {"\n  abc", {"abc"}},
      {"a\n\n\rb\rc", {"ab", "c"}},
      {"a\n\r\rb", {"a", "b"}},
      {"a\n\0\rb"s, {"a", "b"}},
      {"a\0b"s, {"ab"}},
      {"a\rb", {"a", "b"}},
      // A quote mark that leads the cleaned text starts a quoted value.
      {"\t\"abc\"def,x", {"abc", "x"}},
      {"\t\"abc,x", {"abc", "x"}},
      {"\t \"\" ,x", {"", "x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    open_with(c.bytes);
    std::vector<std::string> fields;
    String field;
    int failure = 0;
    while (failure == 0 && fields.size() <= c.fields.size()) {
      failure = failure_of([&] { read_field(channels_, 1, field, kTestSite); });
      if (failure == 0) fields.push_back(field);
    }
    EXPECT_EQ(fields, c.fields);
    EXPECT_EQ(failure, err::kInputPastEndOfFile);
    EXPECT_EQ(field, c.fields.empty() ? "" : c.fields.back());
    channels_.close(1, kTestSite);
  }
}

TEST_F(FieldReaderTest, LeavesWhatFollowsAFieldForTheNextReadOfEitherKind) {
  open_with("a,b\r\nline\r\n  ");
  String field, line;
  read_field(channels_, 1, field, kTestSite);
  EXPECT_EQ(field, "a");
  channels_.read_line(1, line, kTestSite);
  EXPECT_EQ(line, "b");
  read_field(channels_, 1, field, kTestSite);
  EXPECT_EQ(field, "line");
  EXPECT_FALSE(channels_.at_end(1, kTestSite));
  EXPECT_EQ(failure_of([&] { read_field(channels_, 1, field, kTestSite); }),
            err::kInputPastEndOfFile);
  EXPECT_TRUE(channels_.at_end(1, kTestSite));
  EXPECT_EQ(field, "line");
}

TEST_F(FieldReaderTest, RefusesAFieldOfMoreThan32766Characters) {
  for (const std::string& quote : {""s, "\""s}) {
    SCOPED_TRACE(quote);
    open_with(quote + std::string(32766, 'a') + quote + "," + quote + std::string(32767, 'b') +
              quote);
    String field;
    read_field(channels_, 1, field, kTestSite);
    EXPECT_EQ(field.size(), 32766u);
    EXPECT_EQ(failure_of([&] { read_field(channels_, 1, field, kTestSite); }),
              err::kIllegalFunctionCall);
    EXPECT_EQ(field, std::string(32766, 'a'));
    channels_.close(1, kTestSite);
  }
}

TEST_F(FieldReaderTest, ChecksTheChannelAsTheLineReaderDoes) {
  channels_.open("OUT.DAT", 2, kModeWrite, kTestSite);
  String field = "kept";
  EXPECT_EQ(failure_of([&] { read_field(channels_, 2, field, kTestSite); }),
            err::kInputPastEndOfFile);
  EXPECT_EQ(failure_of([&] { read_field(channels_, 3, field, kTestSite); }),
            err::kBadFileNameOrNumber);
  EXPECT_EQ(failure_of([&] { read_field(channels_, 256, field, kTestSite); }),
            err::kBadFileNameOrNumber);
  EXPECT_EQ(field, "kept");
}

}  // namespace
}  // namespace veldrano
