#pragma once
// Text pieces of the --check and --explain reports and of the refusals.

#include <string>
#include <string_view>

#include "services/escaped.hpp"

namespace veldrano {

// The text between quote marks, as the reports show keywords, lines and messages.
inline std::string quoted(std::string_view text) {
  return "\"" + escaped(text) + "\"";
}

}  // namespace veldrano
