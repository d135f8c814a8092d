#include "services/runtime.hpp"

#include <cstdlib>

#include "platform/file_io.hpp"
#include "platform/terminal.hpp"
#include "services/command_interpreter.hpp"

namespace veldrano {

namespace {

std::optional<platform::DirectoryLock> lock_for(Runtime::Use use) {
  if (use != Runtime::Use::kRun) return std::nullopt;
  // The wait for another run gives way to a break request alone; other requests wait their turn.
  return std::optional<platform::DirectoryLock>(std::in_place, platform::break_requested);
}

// The run draws its screen when standard output is a terminal; the helpers write plain bytes.
Console::Route route_for(Runtime::Use use) {
  return use == Runtime::Use::kRun && platform::is_terminal(1) ? Console::Route::kScreen
                                                               : Console::Route::kRedirected;
}

// VELDRANO_GROUP_COPIES and VELDRANO_GROUP_MS, read once: settings for measuring the group
// commit (a positive number each; anything else keeps the default).
GroupLimits group_limits_from_environment() {
  GroupLimits limits;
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

}  // namespace

Runtime::Runtime(Use use)
    : lock_(lock_for(use)),
      channels_(dos_),
      console_(route_for(use), use == Use::kRun),
      statement_(use == Use::kRun ? &console_ : nullptr, use == Use::kRun ? &channels_ : nullptr),
      trap_(channels_, console_, use != Use::kRun) {
  // What a killed run left is removed under the lock, before this run writes anything.
  if (lock_ && !lock_->gave_up()) dos_.remove_leftover_drafts();
  channels_.set_group_limits(group_limits_from_environment());
}

void Runtime::delete_files(std::string_view name, Site site) {
  veldrano::delete_files(channels_, dos_, name, site);
}

void Runtime::rename_file(std::string_view existing, std::string_view new_name, Site site) {
  veldrano::rename_file(channels_, dos_, existing, new_name, site);
}

ReadName Runtime::delete_read_file(std::string_view name, const platform::FileState& read,
                                   Site site) {
  return veldrano::delete_read_file(channels_, dos_, name, read, site);
}

ReadName Runtime::replace_read_file(std::string_view existing, std::string_view name,
                                    const platform::FileState& read, Site site) {
  return veldrano::replace_read_file(channels_, dos_, existing, name, read, site);
}

std::optional<platform::FileState> Runtime::file_state(std::string_view name, Site site) {
  platform::DosView::Stated stated = dos_.state(full_name(name, site).path);
  if (stated.error != 0) return std::nullopt;
  return stated.state;
}

void Runtime::run_command_line(std::string_view text, Site site) {
  // What the command or the program it starts sees is the directory with every step done.
  channels_.flush_group(site);
  veldrano::run_command_line(console_, dos_, text, site);
}

int Runtime::normal_end(int status, Site site) {
  int exit_status = trap_.normal_end(status, site);
  // The terminal's mode is put back while a break request still cannot kill the process.
  console_.give_back();
  watcher_.remove();
  return exit_status;
}

int Runtime::end(const Raised& raised) {
  int exit_status = trap_.end(raised);
  // The terminal's mode is put back while a break request still cannot kill the process.
  console_.give_back();
  watcher_.remove();
  return exit_status;
}

int refuse_start_up() {
  platform::write_all(1, "Error during run-time initialization");
  return 255;
}

}  // namespace veldrano
