#pragma once
// Text pieces of the --check and --explain reports.

#include <string>
#include <string_view>

namespace veldrano {

// The text between quote marks, as the reports show keywords, lines and messages.
inline std::string quoted(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

}  // namespace veldrano
