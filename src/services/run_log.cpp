#include "services/run_log.hpp"

#include <cerrno>
#include <cstdio>

#include "platform/file_io.hpp"
#include "platform/process_context.hpp"
#include "services/escaped.hpp"

namespace veldrano {

// A DOS full path name as the sysop knows the file: without the drive's root.
std::string_view shown_name(std::string_view name) {
  // "C:\PS1.TIC" is shown as "PS1.TIC"; a bare "C:\" has only three characters and stays as it is.
  if (name.size() > 3 && name[1] == ':' && (name[2] == '\\' || name[2] == '/')) {
    name.remove_prefix(3);
  }
  return name;
}

// The file and the system's error text are added only when the failure carries them, so the
// shortest form is the number and its quoted message.
std::string failure_text(const Raised& raised) {
  std::string text = "failure " + std::to_string(raised.number) + " \"" +
                     std::string(message_for(raised.number)) + "\"";
  if (!raised.file.view().empty()) text += " on " + std::string(shown_name(raised.file.view()));
  if (raised.system_error != 0) text += " (" + platform::error_text(raised.system_error) + ")";
  return text;
}

namespace {

// A count of 1 gives "1 ticket"; 0 and 2 give "0 tickets" and "2 tickets".
std::string plural(long count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

std::string seconds_text(std::chrono::steady_clock::duration duration) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s",
                std::chrono::duration_cast<std::chrono::duration<double>>(duration).count());
  return text;
}

// ": A, B, C" for the names, the first hundred of them and how many others: a stalled inbound
// leaves thousands, whose line would otherwise fill the log.
std::string names_text(const std::vector<std::string>& names) {
  constexpr std::size_t kMostNamed = 100;
  std::string text;
  // With 103 names the text lists 100 and ends in " and 3 others"; with none it is empty, so the
  // caller's sentence simply ends.
  for (std::size_t i = 0; i < names.size() && i < kMostNamed; ++i)
    text += (i == 0 ? ": " : ", ") + names[i];
  if (names.size() > kMostNamed) {
    text += " and " + std::to_string(names.size() - kMostNamed) + " others";
  }
  return text;
}

}  // namespace

// start_ is on the steady clock, so a change of the local time during the run does not distort the
// duration in the end line. called_at_ is kept for the start line, which may be written much
// later.
RunLog::RunLog(const std::string& path)
    : path_(path),
      start_(std::chrono::steady_clock::now()),
      called_at_(platform::local_timestamp()) {
  if (path == "-") {
    // Standard error is borrowed: own_fd_ stays empty, so destroying the log does not close it.
    fd_ = 2;
    return;
  }
  platform::AppendFile file = platform::open_append(path);
  if (file.error != 0) {
    failed_ = true;
    const std::string reason = file.error == ELOOP ? "it is a symbolic link"
                               : file.error == EINVAL || file.error == ENXIO
                                   ? "it is not a regular file"
                                   : platform::error_text(file.error);
    std::string text = "veldrano: cannot open the log " + path + ": " + reason + "\n";
    platform::write_all(2, text);
    return;
  }
  // own_fd_ keeps the file open for the life of the log; fd_ is only its number, and must be taken
  // after the move.
  own_fd_ = std::move(file.fd);
  fd_ = own_fd_.get();
}

void RunLog::write_line(std::string_view text) {
  write_line(text, platform::local_timestamp());
}

// The line feed is added after the escaping, so it stays the one real line break.
void RunLog::write_line(std::string_view text, const std::string& timestamp) {
  if (failed_) return;
  // Names and texts from the inbound are in the line: no byte of theirs may start a line of its
  // own or work on a terminal that shows the log.
  std::string line = timestamp + " " + escaped(text) + "\n";
  // One write, so that the line reaches the file whole or not at all among other runs' lines.
  platform::Transfer written = platform::write_some(fd_, line.data(), line.size());
  // A short write counts as a failure and the rest is not sent: a second write could land behind
  // another run's line.
  if (written.error == 0 && written.count == line.size()) return;
  failed_ = true;
  std::string reason = written.error != 0 ? platform::error_text(written.error) : "a short write";
  platform::write_all(2, "veldrano: cannot write the log " + path_ + ": " + reason + "\n");
}

void RunLog::started(std::string_view directory, long pid) {
  write_line("start: veldrano " VELDRANO_VERSION " in " + std::string(directory) + ", pid " +
                 std::to_string(pid),
             called_at_);
}

void RunLog::lock_waited(std::chrono::steady_clock::duration waited) {
  write_line("lock: waited " + seconds_text(waited) + " for another run in the directory to end");
}

void RunLog::paused() {
  // Read by resumed() to tell the length of the pause, so paused() has to come first.
  paused_at_ = std::chrono::steady_clock::now();
  write_line("pause: the run stands still until it is resumed");
}

void RunLog::resumed() {
  write_line("resume: after " + seconds_text(std::chrono::steady_clock::now() - paused_at_));
}

void RunLog::listed(const CommandOutcome& outcome) {
  using Kind = CommandOutcome::Kind;
  switch (outcome.kind) {
    case Kind::kListed:
      write_line("listing: " + plural(static_cast<long>(outcome.names), "name", "names") + " in " +
                 std::string(outcome.target));
      return;
    case Kind::kNotWritten:
      write_line("listing: \"File creation error\": " + std::string(outcome.target) +
                 " could not be written (is the directory writable?); no ticket is converted");
      return;
    case Kind::kProgram:
      write_line("listing: made by the COMSPEC program " + std::string(outcome.program));
      return;
    case Kind::kOther:
      write_line("listing: the command wrote no listing");
      return;
  }
}

void RunLog::mapping_warning(std::string_view text) {
  write_line("mapping warning: " + std::string(text));
}

// A null failure means the loading ended normally. With a failure, records tells how many were
// loaded before it: 3 says that only these rewrite areas, 0 that none are rewritten.
void RunLog::mapping(int records, const Raised* failure) {
  std::string text = "mapping: " + plural(records, "record", "records") + " loaded";
  if (failure) {
    text += ", then " + failure_text(*failure) + ": ";
    text += records == 0 ? "areas are not rewritten in this run"
                         : "only these records rewrite areas in this run";
    text += ", and the next failure stops it";
  }
  write_line(text);
}

RunLog::TicketNote RunLog::ticket_note(const TicketEvent& event) const {
  std::string text = event.unchanged ? "unchanged: " : "ticket: ";
  text += event.real.empty() ? std::string(event.input)
                             : event.real + " (DOS name " + std::string(event.input) + ")";
  if (event.unchanged) {
    text += " put back as it is (" + std::string(event.why_put_back) + ", nothing to change)";
  } else if (event.put_back) {
    text += " put back (" + std::string(event.why_put_back) + ")";
  } else {
    text += " -> " + std::string(event.output) + " kept";
  }
  if (!event.file.empty()) text += "; File " + event.file;
  if (event.unchanged) return {std::string(event.input), std::move(text), true, true};
  for (const TicketEvent::Rewrite& rewrite : event.rewrites) {
    text += "; line " + std::to_string(rewrite.line) + " rewritten by record " +
            std::to_string(rewrite.record) + " \"" + std::string(rewrite.keyword) + "\"";
  }
  if (event.rewrites.empty()) text += "; no area line rewritten";
  text += "; " + plural(event.dropped, "RELEASE line", "RELEASE lines") + " dropped";
  for (const std::string& change : event.silent_changes) text += "; " + change;
  return {std::string(event.input), std::move(text), event.put_back, event.unchanged};
}

void RunLog::ticket(const TicketNote& note) {
  if (tickets_.insert(note.input).second) {
    ++(note.unchanged ? unchanged_ : note.put_back ? put_back_ : handed_on_);
  }
  write_line(note.text);
}

void RunLog::failure(const Raised& raised, bool routed) {
  if (routed) {
    ++routed_;
    write_line(failure_text(raised) + ": routed, the run goes on at its recovery point");
  } else {
    stopped_ = true;
    write_line(failure_text(raised) + ": stops the run (stop report at " +
               std::string(format_location(raised.site).view()) + ")");
  }
}

void RunLog::set_aside(std::string_view ticket, const Raised& failure, std::string_view path,
                       std::string_view reason) {
  const std::string why = "failure " + std::to_string(failure.number) + " \"" +
                          std::string(message_for(failure.number)) + "\"";
  // An empty reason means that the ticket was moved and path is its new place. Otherwise it is
  // still in the inbound, and path is where it could not go.
  if (reason.empty()) {
    write_line("set aside: " + escaped(ticket) + " -> " + escaped(path) + ", as " + why +
               " would stop every run");
  } else {
    write_line("set aside: " + escaped(ticket) + " stays in the inbound after " + why +
               ": it cannot be moved to " + escaped(path) + " (" + std::string(reason) + ")");
  }
}

void RunLog::break_stop() {
  broken_ = true;
  write_line("break: the run ends with *Break*");
}

void RunLog::duplicate(const Duplicate& duplicate, std::string_view path, std::string_view reason) {
  const std::string of = std::string(duplicate.ticket) + " is a duplicate of " +
                         std::string(duplicate.original) +
                         (duplicate.what.empty() ? "" : " (" + std::string(duplicate.what) + ")") +
                         " converted at " + platform::local_timestamp({duplicate.at, 0});
  if (!reason.empty()) {
    write_line("duplicate: " + of + "; it stays in the inbound: " + std::string(reason));
  } else if (path.empty()) {
    write_line("duplicate: " + of + "; removed");
  } else {
    write_line("duplicate: " + of + "; moved to " + std::string(path));
  }
}

namespace {

// How a killed run left a file that the run kept, or removed for its bytes.
std::string leftover_origin(platform::HiddenName::Kind kind) {
  using Kind = platform::HiddenName::Kind;
  switch (kind) {
    case Kind::kGone:
      return "moved aside by a killed run to be deleted, not as it checked it";
    case Kind::kSwap:
      return "swapped out by a killed run, not as it checked it";
    case Kind::kSameSwap:
      return "swapped out by a killed run";
    default:
      return "moved aside by a killed run";
  }
}

// Why the run dealt with a leftover as it did.
std::string leftover_reason(const platform::Leftover& leftover) {
  using Outcome = platform::Leftover::Outcome;
  const std::string& from = leftover.from;
  switch (leftover.outcome) {
    case Outcome::kRemoved:
      return "a draft of a killed run";
    case Outcome::kNotSwappedIn:
      return "a killed run's copy for " + from + ", not swapped in yet";
    case Outcome::kAsChecked:
      return leftover.kind == platform::HiddenName::Kind::kGone
                 ? "moved aside from " + from + " by a killed run to be deleted, as it checked it"
                 : "swapped out of " + from + " by a killed run for its copy, as it checked it";
    case Outcome::kSameBytes:
      return leftover_origin(leftover.kind) + "; " + from + " holds the same bytes";
    case Outcome::kPutBack:
      return leftover_origin(leftover.kind) + "; the name is free";
    case Outcome::kPutBackFree:
      return leftover_origin(leftover.kind) + "; " + from + " holds another file";
    case Outcome::kNotCompared:
      return leftover_origin(leftover.kind) + "; " + from + " holds a file";
    case Outcome::kForeign:
      break;
  }
  return {};
}

// What the run did with a leftover.
std::string leftover_deed(const platform::Leftover& leftover) {
  using Outcome = platform::Leftover::Outcome;
  if (leftover.outcome == Outcome::kForeign) {
    return "left: owned by uid " + std::to_string(leftover.owner) +
           ", neither the inbound's owner nor the user this run runs as";
  }
  const std::string why = " (" + platform::error_text(leftover.error) + ")";
  switch (leftover.outcome) {
    case Outcome::kNotCompared:
      return "left: it could not be compared with " + leftover.from + why;
    case Outcome::kPutBack:
    case Outcome::kPutBackFree:
      if (leftover.error == 0) return "put back as " + leftover.now;
      return leftover.outcome == Outcome::kPutBack
                 ? "left: it could not be put back as " + leftover.from + why
                 : "left: it could not be put back under a free name" + why;
    default:
      return leftover.error == 0 ? "removed" : "left: it could not be removed" + why;
  }
}

}  // namespace

void RunLog::leftover(const platform::Leftover& leftover) {
  std::string text = "leftover: " + leftover.name + " " + leftover_deed(leftover);
  // Another user's file is left for its owner: that is the reason.
  if (leftover.outcome != platform::Leftover::Outcome::kForeign)
    text += " (" + leftover_reason(leftover) + ")";
  write_line(text);
}

void RunLog::unhidden(const platform::Unhidden& file) {
  std::string text =
      "hidden file: " + file.hidden + " came out of " + file.from + " and could not go back: ";
  text += file.now.empty()
              ? "it stays there for the next run (" + platform::error_text(file.error) + ")"
              : "it is " + file.now + " now";
  write_line(text);
}

void RunLog::unseen(const std::vector<UnseenEntry>& entries) {
  for (const UnseenEntry& entry : entries) {
    write_line("unseen: " + entry.real + ": " + entry.why + "; no run converts it");
  }
}

void RunLog::ended(int status, std::vector<std::string> left, int list_error) {
  // A ticket put back stays under its name, converted.
  std::erase_if(left, [&](const std::string& name) { return tickets_.count(name) != 0; });
  std::string how = stopped_ ? " after a stop report" : broken_ ? " after a break" : "";
  std::string text = "end: exit status " + std::to_string(status) + how + ", " +
                     std::to_string(handed_on_) + " handed on, " + std::to_string(put_back_) +
                     " put back changed, " + std::to_string(unchanged_) + " unchanged, " +
                     plural(routed_, "failure", "failures") + " routed, " +
                     seconds_text(std::chrono::steady_clock::now() - start_) + "; ";
  if (list_error != 0) {
    text +=
        "the tickets left for the next run cannot be listed: " + platform::error_text(list_error);
  } else {
    text += plural(static_cast<long>(left.size()), "ticket", "tickets") + " left for the next run" +
            names_text(left);
  }
  write_line(text);
}

void RunLog::refused(std::string_view reason) {
  write_line("refused: " + std::string(reason) + "; exit status 2, nothing done");
}

}  // namespace veldrano
