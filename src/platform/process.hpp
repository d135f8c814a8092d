#pragma once
// Starting another program and waiting for it.

#include <string>
#include <vector>

namespace veldrano::platform {

// Starts the program with these arguments after its own name and with the process's
// environment, the signal mask empty and the break, termination, hang-up, file-size and
// broken-pipe signals at their default actions; waits for its end. Returns 0, or the errno of a
// start that failed (ENOENT for a missing program, ENOMEM, ...). Its exit status is not kept.
int run_program(const std::string& program, const std::vector<std::string>& arguments);

// What would refuse the start of the program: 0, or the errno a start would fail with (the
// program missing, not executable by this user).
int program_refusal(const std::string& program);

}  // namespace veldrano::platform
