#pragma once
// The command line: what the arguments ask for, or why they are refused.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veldrano {

struct Arguments {
  enum class Mode { kRun, kHelp, kVersion, kCheck, kExplain } mode = Mode::kRun;
  std::vector<std::string_view> names;        // --explain: ticket names or DOS patterns
  std::optional<std::string_view> log;        // --log FILE, "-" for standard error
  std::optional<std::string_view> directory;  // -C DIR
  // --set-aside DIR, with a run: where a ticket whose failure will not heal by itself goes.
  std::optional<std::string_view> set_aside;
  // --dupes FILE, with a run: the memory of tickets handed on; --dupes-days DAYS, how long.
  std::optional<std::string_view> dupes;
  std::optional<std::string_view> dupes_days;
  bool quiet = false;  // -q, --quiet, with a run
  // Not empty when the arguments are refused: what is wrong, for standard error.
  std::string refusal;
  // "/?" is refused too, but answered with the whole help.
  bool dos_help = false;
};

// The arguments after the program's name, in the forms getopt_long takes: "--log FILE",
// "--log=FILE", "-C DIR", "-CDIR", short options run together ("-h"), names anywhere among the
// options, and "--", after which every argument is a name. A long option is never abbreviated.
Arguments parse_arguments(std::span<char* const> args);
// The days of --dupes-days: a whole number from 1 to 36500, or none.
std::optional<int> days_of(std::string_view text);
inline constexpr int kDefaultDupesDays = 30;

// The help, the short usage and the version, each line within 80 columns.
extern const std::string kHelpText;
extern const std::string kUsageText;
extern const std::string_view kVersionText;

}  // namespace veldrano
