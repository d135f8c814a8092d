#include "support/run_binary.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace veldrano::testing {

Process::Process(const std::string& dir, const RunOptions& options)
    : timeout_seconds_(options.timeout_seconds) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe(in_pipe) || pipe(out_pipe) || pipe(err_pipe)) throw std::runtime_error("pipe");

  std::vector<std::string> env_strings = {"PATH=/usr/bin:/bin", "HOME=/tmp"};
  for (const auto& [key, value] : options.env) env_strings.push_back(key + "=" + value);
  if (!options.preload.empty()) {
    std::string preload = "LD_PRELOAD=";
    for (const auto& library : options.preload) preload += library + ":";
    env_strings.push_back(preload);
  }
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string program = VELDRANO_BINARY;
  std::vector<std::string> arg_strings = {program};
  arg_strings.insert(arg_strings.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& s : arg_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
      close(fd);
    }
    if (!options.out_file.empty()) {
      int out = open(options.out_file.c_str(), O_WRONLY | O_CLOEXEC);
      if (out < 0 || dup2(out, 1) < 0) _exit(126);
    }
    for (int fd : options.closed) close(fd);
    setsid();  // no controlling terminal: the child never draws on the test's terminal
    if (options.file_size_limit >= 0) {
      rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                   static_cast<rlim_t>(options.file_size_limit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    for (int signal_number : options.ignored_signals) ::signal(signal_number, SIG_IGN);
    if (options.open_file_limit >= 0) {
      rlimit limit{static_cast<rlim_t>(options.open_file_limit),
                   static_cast<rlim_t>(options.open_file_limit)};
      setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (options.address_space_limit >= 0) {
      rlimit limit{static_cast<rlim_t>(options.address_space_limit),
                   static_cast<rlim_t>(options.address_space_limit)};
      setrlimit(RLIMIT_AS, &limit);
    }
    if (options.gid && (setgroups(0, nullptr) != 0 || setgid(*options.gid) != 0)) _exit(126);
    if (options.uid && setuid(*options.uid) != 0) _exit(126);
    if (chdir(dir.c_str()) != 0) _exit(126);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  ::signal(SIGPIPE, SIG_IGN);
  if (!options.stdin_bytes.empty()) {
    [[maybe_unused]] ssize_t ignored =
        write(in_pipe[1], options.stdin_bytes.data(), options.stdin_bytes.size());
  }
  close(in_pipe[1]);
  out_ = out_pipe[0];
  err_ = err_pipe[0];
}

Process::~Process() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) close(out_);
  if (err_ >= 0) close(err_);
}

void Process::signal(int signal_number) const {
  kill(pid_, signal_number);
}

void Process::pump(int timeout_ms) {
  // poll skips negative descriptors, so a stream already closed needs no special case.
  pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
  if (poll(fds, 2, timeout_ms) <= 0) return;
  char buffer[4096];
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
    ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
    std::string& into = i == 0 ? result_.out : result_.err;
    // One read takes at most 4096 bytes; the callers' loops fetch the rest. End of file or an
    // error retires the stream.
    if (n > 0) {
      into.append(buffer, static_cast<std::size_t>(n));
    } else {
      close(fds[i].fd);
      (i == 0 ? out_ : err_) = -1;
    }
  }
}

bool Process::wait_for(const std::string& text, const std::string& arrived, const int& fd) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds_);
  while (arrived.find(text) == std::string::npos) {
    if (fd < 0 || std::chrono::steady_clock::now() > deadline) return false;
    pump(50);
  }
  return true;
}

bool Process::wait_for_output(const std::string& text) {
  return wait_for(text, result_.out, out_);
}

bool Process::wait_for_error(const std::string& text) {
  return wait_for(text, result_.err, err_);
}

RunResult Process::wait() {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds_);
  while (out_ >= 0 || err_ >= 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      break;
    }
    pump(100);
  }
  int status = 0;
  waitpid(pid_, &status, 0);
  // The reaped pid may be reused by the system, so the destructor must not signal it.
  pid_ = -1;
  // A child killed at the deadline by SIGKILL (9) gives 128 + 9 = 137.
  result_.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result_;
}

RunResult run_veldrano(const std::string& dir, const RunOptions& options) {
  return Process(dir, options).wait();
}

}  // namespace veldrano::testing
