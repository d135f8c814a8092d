#pragma once
// The run sequence: the program's only driver.

#include "services/runtime.hpp"

namespace veldrano {

// Runs the whole conversion in the working directory up to its normal end, which the caller
// then makes; a stop is raised.
void run_sequence(Runtime& runtime);

}  // namespace veldrano
