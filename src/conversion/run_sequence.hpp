#pragma once
// The run sequence: the program's only driver.

#include <string_view>

#include "services/runtime.hpp"

namespace veldrano {

// The names the listing command lists: the run's tickets.
inline constexpr std::string_view kTicketPattern = "PS*.TIC";

// Runs the whole conversion in the working directory up to its normal end, which the caller
// then makes; a stop is raised.
void run_sequence(Runtime& runtime);

}  // namespace veldrano
