#pragma once
// Runs the built veldrano in a directory and collects what it did.

#include <map>
#include <string>
#include <vector>

namespace veldrano::testing {

struct RunOptions {
  std::vector<std::string> args;           // after the program name
  std::map<std::string, std::string> env;  // added to a minimal environment (PATH, HOME)
  std::string stdin_bytes;                 // standard input (a pipe)
  long file_size_limit = -1;               // RLIMIT_FSIZE in bytes for the child, -1 for none
  int timeout_seconds = 60;
};

struct RunResult {
  int exit_status = -1;  // exit status, or 128 + signal number
  std::string out;       // standard output (a pipe, so the redirected route)
  std::string err;
};

// Runs the binary (VELDRANO_BINARY unless given) with `dir` as its working directory.
RunResult run_veldrano(const std::string& dir, const RunOptions& options = {});

}  // namespace veldrano::testing
