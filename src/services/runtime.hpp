#pragma once
// The run-time of one invocation: the keyboard watcher, the directory lock, the DOS view of the
// working directory, the channels, the console, the break check and the trap, set up together
// and given back together. Every mode makes one, and every way out goes through its ending.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/directory_lock.hpp"
#include "platform/dos_view.hpp"
#include "platform/signals.hpp"
#include "platform/unique_fd.hpp"
#include "services/break_check.hpp"
#include "services/channels.hpp"
#include "services/console.hpp"
#include "services/failure.hpp"
#include "services/group_commit.hpp"
#include "services/path_names.hpp"
#include "services/run_log.hpp"
#include "services/trap.hpp"

namespace veldrano {

// The memory of tickets handed on (--dupes): its file and how many days it keeps a ticket.
struct MemorySetting {
  std::string path;
  int days = 0;
};

// A run that may not start as asked: what is wrong and how to mend it. Nothing was touched.
struct StartRefused {
  std::string reason;
};

// What a run is asked for beyond the plain run. With a log, the run's events are written to it
// as they happen. With a set-aside directory (taken from the working directory when relative), a
// ticket can be moved out of the inbound. With a memory, the tickets handed on are remembered.
// Quiet, the console shows no line but the stop report, the break text and the closing prompt,
// and those only on the screen.
struct RunSettings {
  RunLog* log = nullptr;
  std::optional<std::string> set_aside;
  std::optional<MemorySetting> memory;
  bool quiet = false;
  // What to do about a numbered failure on a file, with the errno behind it (0 when none), for
  // the line standard error gets of each failure routed or stopping the run; without it nothing
  // is said there.
  std::string (*advice)(int number, int system_error, std::string_view file) = nullptr;
  // The DOS pattern of the names the run takes as its tickets, for the log's end: those it does
  // not see, and those it leaves.
  std::string_view tickets;
};

class Runtime {
 public:
  // The run holds the directory lock, takes over the terminal and lets a request flip printer
  // echo. A read-only helper takes no lock, writes plain bytes, and has no printer echo.
  enum class Use { kRun, kReadOnly };

  // A lock, a set-aside directory or a memory the run cannot have raises StartRefused before
  // the console takes the terminal and before anything in the directory is touched.
  explicit Runtime(Use use, RunSettings settings = {});
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  platform::DosView& dos() { return dos_; }
  Channels& channels() { return channels_; }
  GroupCommit& commits() { return commits_; }
  Console& console() { return console_; }
  BreakCheck& statement() { return statement_; }
  Trap& trap() { return trap_; }

  // Runs one command line through the command interpreter and waits for its end.
  void run_command_line(std::string_view text, Site site);

  // Moves a ticket whose failure no later run heals into the set-aside directory, where one is
  // given: the file read, or the file of that name when the failure came before it was read.
  // Told in the log; a ticket that cannot be moved stays. Raises nothing.
  bool sets_aside() const { return static_cast<bool>(set_aside_directory_); }
  void set_aside(std::string_view ticket, const Failure& failure);

  // A ticket of the bytes of one whose copy was handed on: removed, or moved into the set-aside
  // directory when one is given, while it is the file read; told in the log. Raises nothing: a
  // ticket that cannot be removed stays, and the log says why.
  void drop_duplicate(std::string_view ticket, const platform::FileState& read,
                      const platform::CopyMemory::Handed& original);

  // Whether a failure continues at the recovery point (the trap's routing).
  bool route(const Failure& failure);
  // What the run reports for its log: the mapping loaded (the complete records, and the
  // failure that ended the loading, if any) and each ticket converted.
  bool logging() const { return log_ != nullptr; }
  // Why a run in this inbound would be refused its lock (a dry run asks), or empty.
  static std::string lock_refusal() { return platform::lock_refusal(); }
  // The room on the inbound's file system (a dry run asks), if known.
  static std::optional<platform::Room> room() { return platform::room_in_working_directory(); }
  void note_mapping(int records, const Failure* failure);
  void note_mapping_warnings(const std::vector<std::string>& warnings);
  // For a ticket whose copy waits in the group: its line, written once the copy is durable and its
  // input's step done (a commit that undoes it leaves it out); nothing without a log.
  std::function<void(bool)> ticket_note(const TicketEvent& event);

  // Writes a helper's error on standard error, after what the console holds.
  void write_error(std::string_view text);

  // The endings: close all, the closing prompt where it applies, the keyboard watcher taken
  // away. Each returns the exit status.
  int normal_end(int status, Site site);
  // A helper's normal end: an answer that did not all reach standard output is told on standard
  // error and ends with status 2 instead.
  int answered_end(int status, Site site);
  int end(const Raised& raised);

 private:
  // The line standard error gets of a failure routed or stopping the run: what cron mails and
  // the journal keeps; none where standard error is the terminal the console writes to.
  void tell_failure(const Raised& raised, bool routed);
  // Writes a line of the log once the copies waiting now are done with, after their own lines.
  void log_in_order(std::function<void(RunLog&)> line);
  // The ending's last steps after the trap's: the log's closing lines, the terminal given back,
  // the watcher removed.
  int finish(int exit_status);

  RunLog* log_;
  std::string (*advice_)(int number, int system_error, std::string_view file);
  std::string_view tickets_;
  platform::KeyboardWatcher watcher_;
  std::optional<platform::DirectoryLock> lock_;
  std::string set_aside_;                   // the directory as given
  platform::UniqueFd set_aside_directory_;  // opened at the start, under the lock
  std::unique_ptr<platform::CopyMemory> memory_;
  platform::DosView dos_;
  GroupCommit commits_;
  Channels channels_;
  Console console_;
  BreakCheck statement_;
  Trap trap_;
};

// For a run-time that could not be set up: writes "Error during run-time initialization" and
// returns the exit status.
int refuse_start_up();

// Before the run-time: refused arguments get the text on standard error and exit status 2.
int refuse_arguments(std::string_view text);
// A start refused before anything was touched: the reason on standard error and in the log, if
// any, and exit status 2.
int refuse_start(std::string_view reason, RunLog* log);
// Makes dir the working directory, as the first step of an invocation: true, or false after
// refusing the start because it cannot be entered.
bool enter_directory(std::string_view dir, RunLog* log);

}  // namespace veldrano
