// The README and the man page tell the program as it is: the options --help lists are the ones
// their option lists hold and no others, the failures that never heal are those --help gives
// from the program's own list, and every unit the package installs is in both.

#include <filesystem>
#include <regex>
#include <set>

#include "e2e/e2e_support.hpp"

namespace veldrano::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kSource = SOURCE_DIR;

std::set<std::string> long_options(const std::string& text) {
  std::set<std::string> found;
  static const std::regex option(R"(--[a-z][a-z-]*)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), option);
       it != std::sregex_iterator(); ++it) {
    found.insert(it->str());
  }
  return found;
}

// A man page's text as it reads: its escaped minus signs plain, its lines run together.
std::string man_text(std::string text) {
  text = std::regex_replace(text, std::regex(R"(\\-)"), "-");
  return std::regex_replace(text, std::regex(R"(\s+)"), " ");
}

// The lines of text between the line starting with from and the next starting with to.
std::string section(const std::string& text, const std::string& from, const std::string& to) {
  const std::size_t start = text.find("\n" + from);
  EXPECT_NE(start, std::string::npos) << from;
  const std::size_t end = text.find("\n" + to, start + 1);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

class Docs : public Inbound {
 protected:
  std::string help() {
    RunOptions options;
    options.args = {"--help"};
    RunResult result = run(options);
    EXPECT_EQ(result.exit_status, 0);
    return result.out;
  }
  const std::string readme_ = read_file(kSource / "README.md");
  const std::string man_ = read_file(kSource / "doc/veldrano.1");
};

TEST_F(Docs, OptionListsAreTheProgramsOwn) {
  const std::set<std::string> program = long_options(help());
  EXPECT_GE(program.size(), 10u);
  std::string table;
  for (std::size_t at = readme_.find("\n| arguments |"); at != std::string::npos;) {
    const std::size_t end = readme_.find('\n', at + 1);
    const std::string line = readme_.substr(at + 1, end - at - 1);
    if (!line.starts_with("|")) break;
    table += line + "\n";
    at = end;
  }
  EXPECT_EQ(long_options(table), program) << "README's table of arguments:\n" << table;
  std::string entries;
  const std::string options = section(man_, ".SH OPTIONS", ".SH FILES");
  static const std::regex entry(R"(\n\.TP\n(\.B[IR]? [^\n]*))");
  for (auto it = std::sregex_iterator(options.begin(), options.end(), entry);
       it != std::sregex_iterator(); ++it) {
    entries += (*it)[1].str() + "\n";
  }
  EXPECT_EQ(long_options(man_text(entries)), program) << "the man page's OPTIONS:\n" << entries;
}

// --help gives the program's own list of the failures that never heal, each by what it says of
// the ticket and its numbers; the README and the man page give the same list.
TEST_F(Docs, FailuresThatNeverHealAreNamedAlike) {
  const std::string text = std::regex_replace(help(), std::regex(R"(\s+)"), " ");
  std::smatch named;
  ASSERT_TRUE(std::regex_search(
      text, named,
      std::regex(R"(--set-aside DIR .*? will not heal by itself: (.*?) --dupes FILE )")))
      << text;
  const std::string failures = named[1];
  EXPECT_TRUE(std::regex_match(failures,
                               std::regex(R"([^()]+ \(\d+(, \d+)*\)(, [^()]+ \(\d+(, \d+)*\))*)")))
      << failures;
  const std::string list = "will not heal by itself: " + failures;
  EXPECT_NE(readme_.find(list), std::string::npos) << "README: " << list;
  EXPECT_NE(man_text(man_).find(list), std::string::npos) << "man page: " << list;
}

TEST_F(Docs, EveryInstalledUnitIsTold) {
  int units = 0;
  for (const auto& entry : fs::directory_iterator(kSource / "packaging/systemd")) {
    const std::string unit = entry.path().filename().string();
    ++units;
    EXPECT_NE(readme_.find(unit), std::string::npos) << unit << " in the README";
    EXPECT_NE(man_text(man_).find(unit), std::string::npos) << unit << " in the man page";
  }
  EXPECT_EQ(units, 3);
}

}  // namespace
}  // namespace veldrano::testing
