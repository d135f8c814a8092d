#include "services/runtime.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "platform/dos_name.hpp"
#include "platform/file_io.hpp"
#include "platform/process_context.hpp"
#include "platform/set_aside_directory.hpp"
#include "platform/terminal.hpp"
#include "services/command_interpreter.hpp"
#include "services/directory_survey.hpp"
#include "services/sites.hpp"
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
  std::optional<platform::DirectoryLock> lock(std::in_place, platform::break_requested,
                                              say_waiting);
  if (!lock->refusal().empty()) throw StartRefused{lock->refusal()};
  return lock;
}

// The set-aside directory, opened under the lock; none without one, or when the wait for the
// lock was given up (the run then touches nothing).
platform::UniqueFd set_aside_directory_for(const std::string& path,
                                           const std::optional<platform::DirectoryLock>& lock) {
  if (path.empty() || !lock || lock->gave_up()) return {};
  platform::SetAsideDirectory opened = platform::open_set_aside_directory(path);
  if (!opened.problem.empty()) {
    throw StartRefused{"cannot use the set-aside directory " + path + ": " + opened.problem};
  }
  return std::move(opened.fd);
}

// The memory of tickets handed on, opened under the lock; none without one, or when the wait for
// the lock was given up.
std::unique_ptr<platform::CopyMemory> memory_for(
    const std::optional<MemorySetting>& setting,
    const std::optional<platform::DirectoryLock>& lock) {
  if (!setting || !lock || lock->gave_up()) return nullptr;
  std::string why;
  std::unique_ptr<platform::CopyMemory> memory =
      platform::CopyMemory::open(setting->path, std::chrono::days(setting->days), why);
  if (!memory) throw StartRefused{"cannot use the duplicate memory " + setting->path + ": " + why};
  return memory;
}

// The run draws its screen on a terminal that can show it; the helpers write plain bytes.
Console::Route route_for(Runtime::Use use) {
  return use == Runtime::Use::kRun ? Console::route_of_standard_output() : Console::kRedirected;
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

// Why a ticket that was to leave the inbound stays.
std::string refusal_text(int error) {
  if (error == platform::kOtherFile) return "another file took its name";
  if (error == platform::kFileChanged) return "it changed since it was read";
  return platform::error_text(error);
}

}  // namespace

Runtime::Runtime(Use use, RunSettings settings)
    : log_(settings.log),
      advice_(settings.advice),
      tickets_(settings.tickets),
      lock_(lock_for(use)),
      set_aside_(settings.set_aside.value_or("")),
      set_aside_directory_(set_aside_directory_for(set_aside_, lock_)),
      memory_(memory_for(settings.memory, lock_)),
      commits_(dos_, group_limits_from_environment()),
      channels_(dos_, commits_),
      console_(route_for(use), use == Use::kRun),
      statement_(use == Use::kRun ? &console_ : nullptr, use == Use::kRun ? &commits_ : nullptr,
                 settings.log),
      trap_(channels_, commits_, console_, use != Use::kRun) {
  if (log_) log_->started(platform::current_directory(), platform::process_id());
  if (log_ && lock_ && lock_->waited().count() > 0) log_->lock_waited(lock_->waited());
  // A file that a step of the run cannot put back under its name is told as it happens.
  if (log_) {
    dos_.set_unhidden_note([log = log_](const platform::Unhidden& file) { log->unhidden(file); });
  }
  if (!lock_ || lock_->gave_up()) return;
  if (settings.quiet) console_.quiet();
  // A console that waits for its reader holds no copy back.
  console_.before_waiting([this] { commits_.commit_waiting(sites::kConsoleWaitCommit); });
  // The memory has settled what a killed run left pending by its drafts before they go below.
  commits_.remember_in(memory_.get());
  // What a killed run left is dealt with under the lock, before this run writes anything.
  const platform::Leftovers leftovers = dos_.handle_leftovers();
  if (log_) {
    for (const platform::Leftover& leftover : leftovers.handled) log_->leftover(leftover);
  }
}

void Runtime::run_command_line(std::string_view text, Site site) {
  // What the command or the program it starts sees is the directory with every step done.
  commits_.commit_waiting(site);
  CommandOutcome outcome = veldrano::run_command_line(console_, dos_, text, site);
  if (log_) log_->listed(outcome);
}

void Runtime::log_in_order(std::function<void(RunLog&)> line) {
  if (!log_) return;
  commits_.after_waiting_copies([log = log_, line = std::move(line)] { line(*log); });
}

void Runtime::set_aside(std::string_view ticket, const Failure& failure) {
  if (!set_aside_directory_) return;
  auto told = [&](std::string path, std::string reason = {}) {
    log_in_order([ticket = std::string(ticket), failure, path = std::move(path),
                  reason = std::move(reason)](RunLog& log) {
      log.set_aside(ticket, failure, path, reason);
    });
  };
  auto stays = [&](std::string_view reason) { told(set_aside_, std::string(reason)); };
  try {
    const FullName name = full_name(ticket, sites::kSetAsideName);
    std::optional<platform::FileState> expected = channels_.read_state_on(name.path);
    if (!expected) {
      platform::DosView::Stated stated = dos_.state(name.path);
      if (stated.error != 0) return stays(platform::error_text(stated.error));
      expected = stated.state;
    }
    platform::DosView::Moved moved =
        dos_.move_into(name.path, set_aside_directory_.get(), *expected);
    if (moved.error != 0) return stays(refusal_text(moved.error));
    told(set_aside_ + "/" + moved.name);
  } catch (const Failure& refused) {
    stays(message_for(refused.number));
  }
}

void Runtime::drop_duplicate(std::string_view ticket, const platform::FileState& read,
                             const platform::CopyMemory::Handed& original) {
  auto told = [&](std::string_view path, std::string_view reason = {}) {
    log_in_order([ticket = std::string(ticket), original, path = std::string(path),
                  reason = std::string(reason)](RunLog& log) {
      log.duplicate({ticket, original.name, original.what, original.at}, path, reason);
    });
  };
  try {
    const FullName name = full_name(ticket, sites::kDuplicateName);
    if (set_aside_directory_) {
      platform::DosView::Moved moved = dos_.move_into(name.path, set_aside_directory_.get(), read);
      if (moved.error != 0) return told({}, refusal_text(moved.error));
      return told(set_aside_ + "/" + moved.name);
    }
    if (int error = dos_.remove_as_read(name.path, read)) return told({}, refusal_text(error));
    told({});
  } catch (const Failure& refused) {
    told({}, message_for(refused.number));
  }
}

bool Runtime::route(const Failure& failure) {
  bool routed = trap_.route(failure);
  if (routed && log_) log_->failure(failure, true);
  if (routed) tell_failure(failure, true);
  return routed;
}

void Runtime::tell_failure(const Raised& raised, bool routed) {
  if (!advice_ || !raised.numbered()) return;
  // Where the console's own terminal is standard error too, the run has said it there.
  if (platform::same_terminal(1, 2)) return;
  write_error("veldrano: " + failure_text(raised) +
              (routed ? ": routed, the run goes on; " : ": stops the run; ") +
              advice_(raised.number, raised.system_error, shown_name(raised.file.view())) + "\n");
}

void Runtime::note_mapping(int records, const Failure* failure) {
  if (log_) log_->mapping(records, failure);
}

void Runtime::note_mapping_warnings(const std::vector<std::string>& warnings) {
  if (!log_) return;
  for (const std::string& warning : warnings) log_->mapping_warning(warning);
}

std::function<void(bool)> Runtime::ticket_note(const TicketEvent& event) {
  if (!log_) return {};
  return [log = log_, note = log_->ticket_note(event)](bool done) {
    if (done) log->ticket(note);
  };
}

void Runtime::write_error(std::string_view text) {
  console_.flush();
  platform::write_all(2, text);
}

int Runtime::finish(int exit_status) {
  if (log_) {
    // Tickets that no run will ever convert as they are named, told once per run.
    std::vector<UnseenEntry> unseen = unseen_entries(dos_, tickets_);
    std::erase_if(unseen, [](const UnseenEntry& entry) { return entry.real[0] == '.'; });
    log_->unseen(unseen);
    // What the next run finds: the tickets still here.
    const platform::Found found = dos_.find(full_name(tickets_, sites::kTicketsLeft).path);
    log_->ended(exit_status, std::vector<std::string>(found.names.begin(), found.names.end()),
                found.error == ENOTDIR ? 0 : found.error);
  }
  // The terminal's mode is put back while a break request still cannot kill the process.
  console_.give_back();
  watcher_.remove();
  return exit_status;
}

int Runtime::normal_end(int status, Site site) {
  return finish(trap_.normal_end(status, site));
}

int Runtime::answered_end(int status, Site site) {
  const int ended = normal_end(status, site);
  const int error = console_.output_error();
  if (error == 0) return ended;
  platform::write_all(
      2, "veldrano: cannot write standard output: " + platform::error_text(error) + "\n");
  return 2;
}

int Runtime::end(const Raised& raised) {
  if (log_ && raised.numbered()) {
    log_->failure(raised, false);
  } else if (log_) {
    log_->break_stop();
  }
  const int status = trap_.end(raised);
  tell_failure(raised, false);
  return finish(status);
}

int refuse_start_up() {
  platform::write_all(1, "Error during run-time initialization");
  return 255;
}

int refuse_arguments(std::string_view text) {
  platform::write_all(2, text);
  return 2;
}

int refuse_start(std::string_view reason, RunLog* log) {
  platform::write_all(2, "veldrano: " + std::string(reason) + "\n");
  if (log) log->refused(reason);
  return 2;
}

bool enter_directory(std::string_view dir, RunLog* log) {
  int error = platform::change_directory(std::string(dir));
  if (error == 0) return true;
  refuse_start("cannot enter " + std::string(dir) + ": " + platform::error_text(error), log);
  return false;
}

}  // namespace veldrano
