#pragma once
// Runs the built veldrano in a directory and collects what it did.

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace veldrano::testing {

struct RunOptions {
  std::vector<std::string> args;           // after the program name
  std::map<std::string, std::string> env;  // added to a minimal environment (PATH, HOME)
  std::string stdin_bytes;                 // standard input (a pipe)
  long file_size_limit = -1;               // RLIMIT_FSIZE in bytes for the child, -1 for none
  long address_space_limit = -1;           // RLIMIT_AS in bytes for the child, -1 for none
  long open_file_limit = -1;               // RLIMIT_NOFILE for the child, -1 for none
  std::vector<int> ignored_signals;        // ignored when the child starts, as nohup leaves them
  std::vector<std::string> preload;        // LD_PRELOAD libraries
  int timeout_seconds = 120;
  std::vector<int> closed;  // of the descriptors 0, 1 and 2: those the child starts without
  std::string out_file;     // when not empty, standard output is this file (written) instead
  // When set, the child runs as this user and group alone (setgid and setuid before the exec).
  std::optional<uid_t> uid;
  std::optional<gid_t> gid;
};

struct RunResult {
  int exit_status = -1;  // exit status, or 128 + signal number
  std::string out;       // standard output (a pipe, so the redirected route)
  std::string err;
};

// A started veldrano, for tests that act while it runs.
class Process {
 public:
  Process(const std::string& dir, const RunOptions& options);
  ~Process();  // kills a process still running
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  void signal(int signal_number) const;
  pid_t pid() const { return pid_; }
  // Reads what has arrived so far; returns when `text` is in standard output or the process has
  // closed it (bounded by the timeout).
  bool wait_for_output(const std::string& text);
  // The same for standard error.
  bool wait_for_error(const std::string& text);
  RunResult wait();

 private:
  void pump(int timeout_ms);
  bool wait_for(const std::string& text, const std::string& arrived, const int& fd);

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  int timeout_seconds_;
  RunResult result_;
};

// Runs the binary (VELDRANO_BINARY) with `dir` as its working directory and waits for its end.
RunResult run_veldrano(const std::string& dir, const RunOptions& options = {});

}  // namespace veldrano::testing
