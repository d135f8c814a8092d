#pragma once
// The run's log for the sysop (--log FILE): one line per event, each beginning with the local
// time in ISO 8601 and ended by LF, appended with one write per line, so that runs logging to
// one file at once never tear each other's lines. The file is opened by its real path, outside
// the DOS view. A log that cannot be written is reported once on standard error and never
// changes the run.

#include <chrono>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/directory_index.hpp"
#include "platform/unique_fd.hpp"
#include "services/command_interpreter.hpp"
#include "services/failure.hpp"

namespace veldrano {

// What the conversion did with one ticket.
struct TicketEvent {
  struct Rewrite {
    int line;
    int record;
    std::string_view keyword;
  };
  std::string_view input;
  std::string_view output;
  bool put_back = false;
  std::string_view why_put_back;  // what kept the copy under the input's name
  bool unchanged = false;         // put back as it already is: nothing written
  std::string real;               // the input's name on disk, when it is not its DOS name
  std::vector<Rewrite> rewrites;
  int dropped = 0;   // lines beginning with RELEASE
  std::string file;  // what it carries: its File value
  // What the reading changed without a word: a cut at a 0x1A, lines run together, NULs dropped.
  std::vector<std::string> silent_changes = {};
};

// An entry of the directory that looks like a ticket but that no run sees, and why.
struct UnseenEntry {
  std::string real;
  std::string why;
};

// A DOS full path name as the sysop knows the file: without the drive's root.
std::string_view shown_name(std::string_view name);
// A numbered failure as the log and standard error tell it: its number, message, file and the
// system's reason.
std::string failure_text(const Raised& raised);

class RunLog {
 public:
  // Opens path for appending; "-" is standard error.
  explicit RunLog(const std::string& path);
  RunLog(const RunLog&) = delete;
  RunLog& operator=(const RunLog&) = delete;

  // The start line carries the time of the call, before any wait for the directory's lock.
  void started(std::string_view directory, long pid);
  void lock_waited(std::chrono::steady_clock::duration waited);
  void paused();
  void resumed();
  void listed(const CommandOutcome& outcome);
  // records: the complete records loaded; failure: what stopped the loading, if anything.
  void mapping(int records, const Raised* failure);
  // A warning of --check about the mapping file, told once per run.
  void mapping_warning(std::string_view text);
  // A ticket's line, made while its event's texts live, written when its copy is durable.
  struct TicketNote {
    std::string input;
    std::string text;
    bool put_back = false;
    bool unchanged = false;
  };
  TicketNote ticket_note(const TicketEvent& event) const;
  void ticket(const TicketNote& note);
  // A numbered failure, routed to the recovery point or stopping the run.
  void failure(const Raised& raised, bool routed);
  // A ticket whose failure no later run heals, moved out of the inbound to its path there, or
  // left where it is for the reason given.
  void set_aside(std::string_view ticket, const Raised& failure, std::string_view path,
                 std::string_view reason = {});
  // A ticket of the bytes of one whose copy was handed on before, not converted again: removed
  // (path empty), moved to path, or left where it is for the reason given.
  struct Duplicate {
    std::string_view ticket;
    std::string_view original;  // the name of the ticket handed on
    std::string_view what;      // what that one carried
    long long at;               // when its copy was handed on, seconds since the epoch
  };
  void duplicate(const Duplicate& duplicate, std::string_view path, std::string_view reason = {});
  void break_stop();
  // What the start did with a file a killed run left under a hidden name of the program's.
  void leftover(const platform::Leftover& leftover);
  // A file that a step moved under a hidden name and could not put back under its own.
  void unhidden(const platform::Unhidden& file);
  void unseen(const std::vector<UnseenEntry>& entries);
  // The end line, with the tickets the run leaves for the next one (those visible that it did
  // not convert), or, when the directory could not be read for them, the errno of that.
  void ended(int status, std::vector<std::string> visible, int list_error = 0);
  // The invocation was refused before any run began.
  void refused(std::string_view reason);

 private:
  void write_line(std::string_view text);
  void write_line(std::string_view text, const std::string& timestamp);

  std::string path_;
  platform::UniqueFd own_fd_;
  int fd_ = -1;
  bool failed_ = false;
  std::chrono::steady_clock::time_point start_;
  std::string called_at_;  // the local time of the call
  std::chrono::steady_clock::time_point paused_at_;
  // The tickets told of, each once however often the listing is walked.
  std::unordered_set<std::string> tickets_;
  // The tickets of each kind: copies handed on, put back changed, put back as they were.
  int handed_on_ = 0;
  int put_back_ = 0;
  int unchanged_ = 0;
  int routed_ = 0;
  bool stopped_ = false;
  bool broken_ = false;
};

}  // namespace veldrano
