/*
 * Compares the full text mapping_warnings returns for small veldrano.dat files, so a changed word,
 * count or order fails. The first test takes its cases through one fixture, whose channels the
 * loads share. The second writes no file and expects the failed open as the only entry.
 */
#include "conversion/mapping_check.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace veldrano {
namespace {

using testing::write_file;

class MappingWarningsTest : public ::testing::Test {
 protected:
  std::vector<std::string> warnings() { return mapping_warnings(channels_, dos_, statement_); }

  testing::TempDir dir_;
  platform::DosView dos_;
  // commits_ is built on dos_, and channels_ on both, so the three must stay declared in this
  // order.
  GroupCommit commits_{dos_, {}};
  Channels channels_{dos_, commits_};
  BreakCheck statement_{nullptr};
};

// The list is --check's warnings, each once and on one line, and leaves no channel open.
TEST_F(MappingWarningsTest, GivesTheWarningsOfCheckOneLineEach) {
  struct Case {
    const char* what;
    std::string mapping;
    std::vector<std::string> warnings;
  };
  // With LF no line end, the last case reads as three fields, NODELIST, Area PC-NODELISTNEWS and
  // Area PC-NEWS, which leaves record 2 a keyword without a replacement.
  const std::vector<Case> cases = {
      {"clean", "NODELIST,Area PC-NODELIST\r\nNEWS,Area PC-NEWS\r\n", {}},
      {"quote left open",
       "NODELIST,\"Area PC-NODELIST\r\nNEWS,Area PC-NEWS\r\n",
       {"record 1 (line 1): the replacement runs on past the end of line 1 (its quote mark is not "
        "closed on that line), so every ticket it rewrites gets 2 extra lines: close the quote "
        "mark on line 1"}},
      {"LF line ends",
       "NODELIST,Area PC-NODELIST\nNEWS,Area PC-NEWS\n",
       {"2 lines end in LF alone (the first is line 1), which the run does not take as line ends: "
        "the lines around them run together, so record 1's replacement is read as \"Area "
        "PC-NODELISTNEWS\" and every ticket it rewrites gets that line; save veldrano.dat with CR "
        "LF line ends",
        "record 2 (line 2) is incomplete (an odd number of fields): give it its missing field or "
        "delete it; until then the run loads no record after it and its next failure stops it"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file("veldrano.dat", c.mapping);
    EXPECT_EQ(warnings(), c.warnings);
    // The next case loads on channels 1 and 2 again.
    EXPECT_FALSE(channels_.is_open(1));
    EXPECT_FALSE(channels_.is_open(2));
  }
}

TEST_F(MappingWarningsTest, SaysWhenTheFileCannotBeRead) {
  EXPECT_EQ(warnings(), std::vector<std::string>{"cannot read veldrano.dat: File not found"});
}

}  // namespace
}  // namespace veldrano
