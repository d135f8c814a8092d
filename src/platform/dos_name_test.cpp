#include "platform/dos_name.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/ascii.hpp"

namespace veldrano::platform {
namespace {

NameRulesResult rules(std::string_view name) {
  return apply_name_rules(name, 'D', "WORK\\IN");
}

struct Accepted {
  std::string name;
  std::string path;
  bool wildcard;
};

TEST(NameRules, CompletesAndCutsNames) {
  const Accepted cases[] = {
      {"ticinfo.dat", "D:\\WORK\\IN\\TICINFO.DAT", false},
      {"ABCDEFGHIJKLM", "D:\\WORK\\IN\\ABCDEFGH.IJK", false},
      {"abcdefgh.ticket", "D:\\WORK\\IN\\ABCDEFGH.TIC", false},
      {"..\\x.tic", "D:\\WORK\\X.TIC", false},
      {"..\\..\\x.tic", "D:\\X.TIC", false},
      {".\\sub\\.\\x.tic", "D:\\WORK\\IN\\SUB\\X.TIC", false},
      {"sub\\..\\x", "D:\\WORK\\IN\\X", false},
      {"d:x.tic", "D:\\WORK\\IN\\X.TIC", false},
      {"D:", "D:\\WORK\\IN\\", false},
      {"", "D:\\WORK\\IN\\", false},
      {"\\ROOT.TXT", "D:\\ROOT.TXT", false},
      {"/a/b.c", "D:/A/B.C", false},
      {"sub/x", "D:\\WORK\\IN\\SUB/X", false},
      {"\xe4 b\xc3.t x", "D:\\WORK\\IN\\\xe4 B\xc3.T X", false},
      {"{~}!#$%&'()@^_`", "D:\\WORK\\IN\\{~}!#$%&.'()", false},
      {"PS*.TIC", "D:\\WORK\\IN\\PS*.TIC", true},
      {"ps?.tic", "D:\\WORK\\IN\\PS?.TIC", true},
      {"abc.tic*", "D:\\WORK\\IN\\ABC.TIC", false},  // the dropped '*' is no wildcard
      {"*\\x.tic", "D:\\WORK\\IN\\*\\X.TIC", false},
  };
  for (const Accepted& c : cases) {
    NameRulesResult result = rules(c.name);
    EXPECT_EQ(result.error, NameError::kNone) << c.name;
    EXPECT_EQ(result.path, c.path) << c.name;
    EXPECT_EQ(result.wildcard, c.wildcard) << c.name;
  }
}

TEST(NameRules, RootAsCurrentDirectory) {
  EXPECT_EQ(apply_name_rules("ticinfo.dat", 'C', "").path, "C:\\TICINFO.DAT");
  EXPECT_EQ(apply_name_rules("..\\x", 'C', "").error, NameError::kBadName);
}

TEST(NameRules, RefusesBadNames) {
  const std::string refused = "\"+,:;<=>[]|";
  for (char c : refused) {
    EXPECT_EQ(rules(std::string("ab") + c + "c").error, NameError::kBadName) << c;
  }
  for (int c = 1; c < 0x20; ++c) {
    EXPECT_EQ(rules(std::string("a") + static_cast<char>(c)).error, NameError::kBadName) << c;
  }
  EXPECT_EQ(rules(std::string("a\0b", 3)).error, NameError::kBadName);

  const char* bad[] = {
      "ABCDEFGHI.TXT",      // the inserted dot and the given one
      "a.b.c",              // second dot
      "AB:X",               // a colon that is not the second character
      "..\\..\\..\\x.tic",  // above the root
      "\\..\\x",            // above the root
      "...",                // three dots
      ".x",                 // leading dot
      "sub\\.profile",      // leading dot in a later component
      "..x\\y",             // two dots and more
  };
  for (const char* name : bad) EXPECT_EQ(rules(name).error, NameError::kBadName) << name;
}

TEST(NameRules, LimitsTheFullPathTo128Characters) {
  // "D:\" and thirteen components of "ABCDEFGH\" make 120 characters.
  std::string deep = "\\";
  for (int i = 0; i < 13; ++i) deep += "ABCDEFGH\\";
  EXPECT_EQ(rules(deep + "12345678").path.size(), 128u);
  EXPECT_EQ(rules(deep + "12345678").error, NameError::kNone);
  EXPECT_EQ(rules(deep + "12345678.X").error, NameError::kBadName);
}

TEST(NameRules, OnlyTheCurrentDriveExists) {
  EXPECT_EQ(rules("C:x.tic").error, NameError::kNoSuchDrive);
  EXPECT_EQ(rules("@:x.tic").error, NameError::kNoSuchDrive);
  EXPECT_EQ(rules("1:x").error, NameError::kNoSuchDrive);
  EXPECT_EQ(apply_name_rules("@:x", '@', "").error, NameError::kNoSuchDrive);
  // The drive is looked at before the characters.
  EXPECT_EQ(rules("E:a|b").error, NameError::kNoSuchDrive);
}

TEST(DosNameOf, GivesTheUpperCased83Form) {
  EXPECT_EQ(dos_name_of("ps01.tic"), "PS01.TIC");
  EXPECT_EQ(dos_name_of("PSNEWS01.TIC"), "PSNEWS01.TIC");
  EXPECT_EQ(dos_name_of("abcdefghijk"), "ABCDEFGH.IJK");
  EXPECT_EQ(dos_name_of("readme"), "README");
  const char* invisible[] = {
      "",        ".",        "..",      ".hidden", "a.b.c",     "PS\\..\\X.TIC", "PS*.TIC",
      "ps?.tic", "ps:x.tic", "c:x.tic", "a+b",     "tab\there", "ABCDEFGHI.TXT"};
  for (const char* name : invisible) EXPECT_EQ(dos_name_of(name), "") << name;
}

// Names already in their short form are taken without the whole rules: they come out as the
// rules give them to a name that begins with a "." component, which no short form does. So are
// the names with a dot after the ninth byte ("FILE000001.ZIP").
TEST(NameRules, ShortFormsAgreeWithTheWholeRulesOnRandomNames) {
  // "C:\", this and a separator make 119 characters: a name of ten or more goes past 128.
  std::string long_directory;
  for (int i = 0; i < 12; ++i) long_directory += "ABCDEFGH\\";
  long_directory += "ABCDEFG";
  auto in_full = [](const std::string& name, std::string_view directory) {
    return apply_name_rules(".\\" + name, 'C', directory);
  };
  auto by_the_rules = [&](const std::string& name) -> std::string {
    if (name.empty() || name.find_first_of(":\\/") != std::string_view::npos) return {};
    NameRulesResult result = in_full(name, "");
    if (result.error != NameError::kNone || result.wildcard || result.path.size() <= 3) return {};
    return result.path.substr(3);
  };
  // Mostly bytes that a short form may hold, so that names of every length near its limits
  // come up.
  const std::string plain = "aZz09_-~! \x7F\xE9.", other = ".*?:\\/+\x01\x1F\"[]|";
  std::mt19937 random(97531);
  for (int round = 0; round < 20000; ++round) {
    std::string name;
    for (std::size_t length = random() % 16; name.size() < length;) {
      const std::string& from = random() % 8 != 0 ? plain : other;
      name += from[random() % from.size()];
    }
    SCOPED_TRACE(::testing::PrintToString(name));
    EXPECT_EQ(dos_name_of(name), by_the_rules(name));
    // A drive or a root before it would not be a name relative to the "." component.
    if (name.find(':') != std::string::npos || (!name.empty() && is_path_separator(name[0]))) {
      continue;
    }
    for (std::string_view directory :
         {std::string_view(), std::string_view("WORK\\IN"), std::string_view(long_directory)}) {
      NameRulesResult fast = apply_name_rules(name, 'C', directory),
                      full = in_full(name, directory);
      EXPECT_EQ(fast.error, full.error);
      EXPECT_EQ(fast.path, full.path);
      EXPECT_EQ(fast.wildcard, full.wildcard);
    }
  }
}

TEST(DosPattern, MatchesNamePartAndExtensionSeparately) {
  struct Case {
    const char* name;
    const char* pattern;
    bool matches;
  };
  const Case cases[] = {
      {"PS1.TIC", "PS*.TIC", true},   {"PSNEWS01.TIC", "PS*.TIC", true},
      {"PS.TIC", "PS*.TIC", true},    {"PSNEWS01.TIC", "ps*.tic", true},
      {"PC1.TIC", "PS*.TIC", false},  {"PS1.TXT", "PS*.TIC", false},
      {"PS1", "PS*.TIC", false},      {"PS1.TIC", "*", true},
      {"README", "*", true},          {"PS1.TIC", "*.*", true},
      {"README", "*.*", true},        {"README", "READ*", true},
      {"README.TXT", "READ*", false}, {"README", "*.", true},
      {"A.B", "*.", false},           {"PS1.TIC", "PS?.TIC", true},
      {"PS.TIC", "PS?.TIC", true},    {"PS12.TIC", "PS?.TIC", false},
      {"PS1.TI", "PS1.TI?", true},    {"PS1.TIC", "PS1.T*", true},
      {"AB", "A?B", false},           {"PS1.TIC", "PS1.TIC", true},
      {"PS1.TIC", "PS1", false},      {"X.TIC", "*X.TIC", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(matches_dos_pattern(c.name, c.pattern), c.matches) << c.name << " " << c.pattern;
  }
}

}  // namespace
}  // namespace veldrano::platform
