#include "conversion/arguments.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace veldrano {
namespace {

Arguments parse(std::vector<std::string> words) {
  static std::vector<std::string> kept;  // argv strings outlive the parse, as in main
  kept = std::move(words);
  std::vector<char*> args;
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

TEST(Arguments, RefusesWithTheReason) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--dry-run"}, "veldrano: unknown argument \"--dry-run\"\n"},
      {{"-\x1B[2J"}, "veldrano: unknown argument \"-\\x1B[2J\"\n"},
      {{"--explain"}, "veldrano: --explain needs a ticket name or pattern\n"},
      {{"--explain", "--check"}, "veldrano: --explain needs a ticket name or pattern\n"},
      {{"-C"}, "veldrano: -C needs a value\n"},
      {{"-C", ""}, "veldrano: -C needs a value\n"},
      {{"-C", "a", "-C", "b"}, "veldrano: -C is given twice\n"},
      {{"--check", "--version"}, "veldrano: --version goes alone\n"},
      {{"--log", "f", "--explain", "X"}, "veldrano: --log goes with a run only\n"},
      {{"-C", "d", "--help"}, "veldrano: -C goes with a run, --check or --explain\n"},
  };
  for (const auto& [words, reason] : cases) {
    EXPECT_EQ(parse(words).refusal, reason) << words[0];
  }
  Arguments dos = parse({"/?"});
  EXPECT_TRUE(dos.dos_help);
  EXPECT_NE(dos.refusal, "");
}

TEST(Arguments, HelpFitsEightyColumnsAndPointsToTheManual) {
  std::istringstream lines{std::string(kHelpText) + std::string(kUsageText)};
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
  EXPECT_NE(kHelpText.find("man veldrano"), std::string_view::npos);
}

}  // namespace
}  // namespace veldrano
