#include "conversion/arguments.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <sstream>

#include "conversion/ticket_conversion.hpp"

namespace veldrano {
namespace {

// Each call replaces the kept strings, so the views in an earlier result dangle from then on:
// finish with one result before parsing again.
Arguments parse(std::vector<std::string> words) {
  static std::vector<std::string> kept;  // argv strings outlive the parse, as in main
  kept = std::move(words);
  std::vector<char*> args;
  // Points into kept, not into words, which has been moved from. The pointer array may go when the
  // function returns, because the result refers to the strings' bytes only.
  for (std::string& word : kept) args.push_back(word.data());
  return parse_arguments(args);
}

TEST(Arguments, TakesTheCombinationsThatMakeSense) {
  Arguments run = parse({"-C", "/in", "--log", "-"});
  EXPECT_EQ(run.refusal, "");
  EXPECT_EQ(run.mode, Arguments::Mode::kRun);
  EXPECT_EQ(run.directory, "/in");
  EXPECT_EQ(run.log, "-");

  Arguments explain = parse({"--explain", "PSA.TIC", "PS*.TIC", "--directory", "in"});
  EXPECT_EQ(explain.refusal, "");
  EXPECT_EQ(explain.mode, Arguments::Mode::kExplain);
  EXPECT_EQ(explain.names, (std::vector<std::string_view>{"PSA.TIC", "PS*.TIC"}));
  EXPECT_EQ(explain.directory, "in");

  EXPECT_EQ(parse({"-C", "in", "--check"}).mode, Arguments::Mode::kCheck);
  EXPECT_EQ(parse({}).mode, Arguments::Mode::kRun);
}

// The forms getopt_long takes: a value attached or next, names anywhere, "--" ending options.
TEST(Arguments, TakesTheFormsOfGetoptLong) {
  // An option left as {} must be absent from the result, not merely empty.
  struct Case {
    std::vector<std::string> words;
    std::optional<std::string_view> log, directory, set_aside;
  };
  // The row with "-C", "-in" shows that a value may start with a dash, and the last row that a
  // closing "--" without names is accepted in a run.
  const Case runs[] = {
      {{"--log=run.log", "--directory=in"}, "run.log", "in", {}},
      {{"-Cin", "--log", "-"}, "-", "in", {}},
      {{"-C", "-in"}, {}, "-in", {}},
      {{"--log", "--check"}, "--check", {}, {}},  // a value is the next argument, whatever it is
      {{"--log=a=b"}, "a=b", {}, {}},
      {{"--set-aside", "bad"}, {}, {}, "bad"},
      {{"--set-aside=bad", "-C", "in", "--"}, {}, "in", "bad"},
  };
  for (const Case& c : runs) {
    Arguments run = parse(c.words);
    EXPECT_EQ(run.refusal, "") << c.words[0];
    EXPECT_EQ(run.mode, Arguments::Mode::kRun) << c.words[0];
    EXPECT_EQ(run.log, c.log) << c.words[0];
    EXPECT_EQ(run.directory, c.directory) << c.words[0];
    EXPECT_EQ(run.set_aside, c.set_aside) << c.words[0];
  }
  // Names are taken before and after --explain, option-like words after "--" become names, and so
  // does a lone "-". Rows need at least two words, as the failure message prints words[1].
  const std::pair<std::vector<std::string>, std::vector<std::string_view>> explains[] = {
      {{"PSA.TIC", "--explain", "PSB.TIC"}, {"PSA.TIC", "PSB.TIC"}},
      {{"--explain", "--", "--check", "-C"}, {"--check", "-C"}},
      {{"--explain", "-", "/x"}, {"-", "/x"}},
  };
  for (const auto& [words, names] : explains) {
    Arguments explain = parse(words);
    EXPECT_EQ(explain.refusal, "") << words[1];
    EXPECT_EQ(explain.mode, Arguments::Mode::kExplain);
    EXPECT_EQ(explain.names, names) << words[1];
  }
  EXPECT_EQ(parse({"-h"}).mode, Arguments::Mode::kHelp);
}

TEST(Arguments, RefusesWithTheReason) {
  // "--dry-run=no" is reported without its value. In "-hn" the h is accepted first, so the n is
  // blamed and the whole word shown beside it. The escape byte has to come back as the visible
  // text \x1B, not raw.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--dry-run"}, "veldrano: unknown option \"--dry-run\"\n"},
      {{"--dry-run=no"}, "veldrano: unknown option \"--dry-run\"\n"},
      {{"--vers"}, "veldrano: unknown option \"--vers\"\n"},  // never abbreviated
      {{"--HELP"}, "veldrano: unknown option \"--HELP\"\n"},
      {{"-n"}, "veldrano: unknown option \"-n\"\n"},
      {{"-hn"}, "veldrano: unknown option \"-n\" (in \"-hn\")\n"},
      {{"-\x1B[2J"}, "veldrano: unknown option \"-\\x1B\" (in \"-\\x1B[2J\")\n"},
      {{"PSA.TIC"}, "veldrano: unexpected argument \"PSA.TIC\" (only --explain takes names)\n"},
      {{"--", "--check"},
       "veldrano: unexpected argument \"--check\" (only --explain takes names)\n"},
      {{"--explain"}, "veldrano: --explain needs a ticket name or pattern\n"},
      {{"--explain", "--"}, "veldrano: --explain needs a ticket name or pattern\n"},
      {{"--explain", "--check"}, "veldrano: --check cannot go with --explain\n"},
      {{"--check", "--check"}, "veldrano: --check is given twice\n"},
      {{"-h", "--help"}, "veldrano: --help is given twice\n"},
      {{"--check=yes"}, "veldrano: --check takes no value\n"},
      {{"-C"}, "veldrano: -C needs a value\n"},
      {{"-C", ""}, "veldrano: -C needs a value\n"},
      {{"--log="}, "veldrano: --log needs a value\n"},
      {{"--set-aside"}, "veldrano: --set-aside needs a value\n"},
      {{"-C", "a", "-C", "b"}, "veldrano: -C is given twice\n"},
      {{"-Ca", "--directory=b"}, "veldrano: --directory is given twice\n"},
      {{"--check", "--version"}, "veldrano: --version cannot go with --check\n"},
      {{"--log", "f", "--explain", "X"}, "veldrano: --log goes with a run only\n"},
      {{"--set-aside", "d", "--check"}, "veldrano: --set-aside goes with a run only\n"},
      {{"-C", "d", "--help"}, "veldrano: -C goes with a run, --check or --explain\n"},
  };
  for (const auto& [words, reason] : cases) {
    EXPECT_EQ(parse(words).refusal, reason) << words[0];
  }
  // Kept out of the table because the flag matters here as well, while the wording is left open.
  Arguments dos = parse({"/?"});
  EXPECT_TRUE(dos.dos_help);
  EXPECT_NE(dos.refusal, "");
}

TEST(Arguments, HelpFitsEightyColumnsAndPointsToTheManual) {
  // The help and usage texts end in a newline, so joining them does not merge two lines into one
  // that looks too long.
  std::istringstream lines{kHelpText + kUsageText + std::string(kVersionText)};
  // Counts bytes, which equal columns as long as the texts are ASCII; exactly 80 still passes.
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
  EXPECT_NE(kHelpText.find("man veldrano"), std::string_view::npos);
}

// Whether the text has the option as a word of its own, not the start of a longer one.
bool names(std::string_view text, std::string_view option) {
  // Goes on after an unsuitable occurrence: the "-h" inside "--help" is followed by "e" and does
  // not count, but a later "-h" before a space does.
  for (std::size_t at = text.find(option); at != std::string_view::npos;
       at = text.find(option, at + 1)) {
    const std::size_t end = at + option.size();
    // The size test comes first, since text[end] would lie outside the view when the option ends
    // the text.
    if (end == text.size() || std::string_view(" \n]|=").find(text[end]) != std::string_view::npos)
      return true;
  }
  return false;
}

TEST(Arguments, UsageAndHelpNameEveryOption) {
  for (const char* option :
       {"-C", "--log", "--set-aside", "--check", "--explain", "-h", "--help", "--version"}) {
    EXPECT_TRUE(names(kUsageText, option)) << option;
    EXPECT_TRUE(names(kHelpText, option)) << option;
  }
  // Checked in the help alone, because the synopsis that makes up the usage text shows this option
  // only as -C.
  EXPECT_TRUE(names(kHelpText, "--directory"));
}

// --set-aside names each failure that never heals by what it says of the ticket and its number,
// the number on the line of the words' end.
TEST(Arguments, SetAsideNamesEveryFailureThatNeverHeals) {
  const std::size_t start = kHelpText.find("--set-aside DIR  ");
  const std::size_t end = kHelpText.find("--dupes FILE ");
  ASSERT_LT(start, end);
  const std::string entry = kHelpText.substr(start, end - start);
  const std::string words = std::regex_replace(entry, std::regex(R"(\s+)"), " ");
  for (const LastingFailure& lasting : kLastingFailures) {
    SCOPED_TRACE(lasting.number);
    const std::string ticket(lasting.ticket);
    const std::string number = std::to_string(lasting.number);
    const bool named = words.find(": " + ticket + " (") != std::string::npos ||
                       words.find(", " + ticket + " (") != std::string::npos;
    EXPECT_TRUE(named) << words;
    const std::string last_word = ticket.substr(ticket.rfind(' ') + 1);
    EXPECT_TRUE(std::regex_search(
        entry, std::regex(last_word + R"( \(([0-9]+, )*)" + number + R"((, [0-9]+)*\))")))
        << entry;
  }
}

}  // namespace
}  // namespace veldrano
