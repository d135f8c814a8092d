#pragma once
// The run sequence: the program's only driver.

namespace veldrano {

// Runs the whole conversion in the working directory and returns the exit status.
int run_sequence();

}  // namespace veldrano
