#include "services/runtime.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "platform/dos_name.hpp"
#include "platform/entry_visibility.hpp"
#include "platform/file_io.hpp"
#include "platform/process_context.hpp"
#include "platform/terminal.hpp"
#include "services/command_interpreter.hpp"
#include "services/system_errors.hpp"

namespace veldrano {

namespace {

// Said once on standard error, so that a run that stands still says why.
void say_waiting() {
  platform::write_all(
      2, "veldrano: waiting for another run in " + platform::current_directory() + " to end\n");
}

std::optional<platform::DirectoryLock> lock_for(Runtime::Use use) {
  if (use != Runtime::Use::kRun) return std::nullopt;
  // The wait for another run gives way to a break request alone; other requests wait their turn.
  return std::optional<platform::DirectoryLock>(std::in_place, platform::break_requested,
                                                say_waiting);
}

// The run draws its screen when standard output is a terminal; the helpers write plain bytes.
Console::Route route_for(Runtime::Use use) {
  return use == Runtime::Use::kRun && platform::is_terminal(1) ? Console::Route::kScreen
                                                               : Console::Route::kRedirected;
}

// VELDRANO_GROUP_COPIES and VELDRANO_GROUP_MS, read once: settings for measuring the group
// commit (a positive number each; anything else keeps the default). A group's drafts stay open
// until its commit, so it holds at most a quarter of the descriptors the process may open.
GroupLimits group_limits_from_environment() {
  GroupLimits limits;
  limits.copies = static_cast<std::size_t>(
      std::clamp<std::uint64_t>(platform::open_file_limit() / 4, 1, limits.copies));
  auto setting = [](const char* name) -> long {
    const char* value = std::getenv(name);
    if (!value || *value == '\0') return 0;
    char* end = nullptr;
    long number = std::strtol(value, &end, 10);
    return *end == '\0' && number > 0 ? number : 0;
  };
  if (long copies = setting("VELDRANO_GROUP_COPIES"))
    limits.copies = static_cast<std::size_t>(copies);
  if (long ms = setting("VELDRANO_GROUP_MS")) limits.age = std::chrono::milliseconds(ms);
  return limits;
}

std::string reason_for(const platform::Visibility& visibility) {
  using Unseen = platform::Unseen;
  switch (visibility.why) {
    case Unseen::kNone:
    case Unseen::kMissing:
      return {};
    case Unseen::kTemporary:
      return "a hidden temporary file (a run writes its files under such a name first)";
    case Unseen::kDotName:
      return "its name begins with a dot, so it is hidden";
    case Unseen::kSymlink:
      return "a symbolic link, which the run never follows: put the file itself here";
    case Unseen::kDirectory:
      return "a directory, not a file";
    case Unseen::kNotRegular:
      return "not a regular file (a device, pipe or socket)";
    case Unseen::kNotDosName:
      return "not a DOS name (at most 8 characters, a dot and 3, none of \\/:*?\"<>|+,;=[]): "
             "rename it";
    case Unseen::kCaseTwin:
      return "hidden by its case twin " +
             (visibility.winner.empty() ? std::string("of the same DOS name") : visibility.winner) +
             " (both are " + visibility.dos + " to the run): rename one of them";
  }
  return {};
}

}  // namespace

Runtime::Runtime(Use use, RunLog* log)
    : log_(log),
      lock_(lock_for(use)),
      commits_(dos_, group_limits_from_environment()),
      channels_(dos_, commits_),
      console_(route_for(use), use == Use::kRun),
      statement_(use == Use::kRun ? &console_ : nullptr, use == Use::kRun ? &commits_ : nullptr),
      trap_(channels_, commits_, console_, use != Use::kRun) {
  if (log_) log_->started(platform::current_directory(), platform::process_id());
  // What a killed run left is removed under the lock, before this run writes anything.
  if (lock_ && !lock_->gave_up()) dos_.remove_leftover_drafts();
}

std::optional<platform::FileState> Runtime::file_state(std::string_view name, Site site) {
  platform::DosView::Stated stated = dos_.state(full_name(name, site).path);
  if (stated.error != 0) return std::nullopt;
  return stated.state;
}

bool Runtime::could_put_back(std::string_view copy, std::string_view input,
                             const platform::FileState& read, std::size_t size) {
  platform::NameRulesResult to = platform::apply_name_rules(copy, kProgramDrive, kProgramDirectory);
  platform::NameRulesResult from =
      platform::apply_name_rules(input, kProgramDrive, kProgramDirectory);
  for (const platform::NameRulesResult* name : {&to, &from}) {
    if (name->error != platform::NameError::kNone || name->wildcard) return false;
    if (channels_.is_open_on(name->path)) return false;
  }
  return size <= platform::file_size_limit() && dos_.could_put_back(to.path, from.path, read);
}

int Runtime::foreseen_failure(std::string_view output, std::string_view input,
                              std::string_view bytes, Site site) {
  const FullName copy = full_name(output, site);
  if (int error = dos_.draft_refusal(copy.path)) return write_open_failure(error);
  platform::DosView::Stated target = dos_.state(copy.path);
  if (target.error == 0 && file_bytes(output) != bytes) return publish_failure(EEXIST);
  platform::DosView::Stated read = dos_.state(full_name(input, site).path);
  if (read.error != 0) return read_open_failure(read.error);
  if ((read.state.mode & S_IWUSR) == 0) return delete_failure(EACCES);
  return 0;
}

void Runtime::run_command_line(std::string_view text, Site site) {
  // What the command or the program it starts sees is the directory with every step done.
  commits_.reached(CommitPoint::kCommandLine, site);
  CommandOutcome outcome = veldrano::run_command_line(console_, dos_, text, site);
  if (log_) log_->listed(outcome);
}

bool Runtime::route(const Failure& failure) {
  bool routed = trap_.route(failure);
  if (routed && log_) log_->failure(failure, true);
  return routed;
}

void Runtime::note_mapping(int records, const Failure* failure) {
  if (log_) log_->mapping(records, failure);
}

void Runtime::note_ticket(const TicketEvent& event) {
  if (log_) log_->ticket(event);
}

std::function<void(bool)> Runtime::ticket_note(const TicketEvent& event) {
  if (!log_) return {};
  return [log = log_, note = log_->ticket_note(event)](bool done) {
    if (done) log->ticket(note);
  };
}

platform::DosNames Runtime::visible_names(std::string_view pattern, Site site) {
  return dos_.find(full_name(pattern, site).path).names;
}

std::vector<UnseenEntry> Runtime::unseen_entries(std::string_view pattern) {
  std::vector<UnseenEntry> unseen;
  for (const std::string& real : platform::entry_names()) {
    if (!platform::matches_dos_pattern(upper(real), pattern)) continue;
    std::string why = reason_for(platform::visibility_of(dos_, real));
    if (!why.empty()) unseen.push_back({real, std::move(why)});
  }
  return unseen;
}

std::optional<std::string> Runtime::why_unseen(std::string_view real) {
  platform::Visibility visibility = platform::visibility_of(dos_, real);
  if (visibility.why == platform::Unseen::kMissing) return std::nullopt;
  return reason_for(visibility);
}

std::optional<std::string> Runtime::file_bytes(std::string_view name) {
  platform::NameRulesResult rules =
      platform::apply_name_rules(name, kProgramDrive, kProgramDirectory);
  if (rules.error != platform::NameError::kNone || rules.wildcard) return std::nullopt;
  platform::Opened opened = dos_.open_read(rules.path);
  if (opened.error != 0) return std::nullopt;
  std::string bytes;
  char piece[65536];
  for (;;) {
    platform::Transfer read = platform::read_some(opened.fd.get(), piece, sizeof piece);
    if (read.error != 0) return std::nullopt;
    if (read.count == 0) return bytes;
    bytes.append(piece, read.count);
  }
}

void Runtime::write_error(std::string_view text) {
  console_.flush();
  platform::write_all(2, text);
}

int Runtime::finish(int exit_status) {
  if (log_) {
    // Tickets that no run will ever convert as they are named, told once per run.
    std::vector<UnseenEntry> unseen = unseen_entries("PS*.TIC");
    std::erase_if(unseen, [](const UnseenEntry& entry) { return entry.real[0] == '.'; });
    log_->unseen(unseen);
    log_->ended(exit_status);
  }
  // The terminal's mode is put back while a break request still cannot kill the process.
  console_.give_back();
  watcher_.remove();
  return exit_status;
}

int Runtime::normal_end(int status, Site site) {
  return finish(trap_.normal_end(status, site));
}

int Runtime::end(const Raised& raised) {
  if (log_ && raised.numbered()) {
    log_->failure(raised, false);
  } else if (log_) {
    log_->break_stop();
  }
  return finish(trap_.end(raised));
}

int refuse_start_up() {
  platform::write_all(1, "Error during run-time initialization");
  return 255;
}

int refuse_arguments(std::string_view text) {
  platform::write_all(2, text);
  return 2;
}

bool enter_directory(std::string_view dir, RunLog* log) {
  int error = platform::change_directory(std::string(dir));
  if (error == 0) return true;
  std::string reason = "cannot enter " + std::string(dir) + ": " + platform::error_text(error);
  platform::write_all(2, "veldrano: " + reason + "\n");
  if (log) log->refused(reason);
  return false;
}

}  // namespace veldrano
