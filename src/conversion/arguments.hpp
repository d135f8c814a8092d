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
  // Not empty when the arguments are refused: what is wrong, for standard error.
  std::string refusal;
  // "/?" is refused too, but answered with the whole help.
  bool dos_help = false;
};

// The arguments after the program's name.
Arguments parse_arguments(std::span<char* const> args);

// The help and the short usage, each line within 80 columns.
extern const std::string_view kHelpText;
extern const std::string_view kUsageText;

}  // namespace veldrano
