// veldrano: turns the PS*.TIC tickets of the working directory into PC tickets.

#include <exception>
#include <optional>
#include <string>

#include "conversion/arguments.hpp"
#include "conversion/failure_advice.hpp"
#include "conversion/mapping_check.hpp"
#include "conversion/mapping_table.hpp"
#include "conversion/run_sequence.hpp"
#include "conversion/sites.hpp"
#include "conversion/ticket_explain.hpp"
#include "platform/process_context.hpp"
#include "services/directory_survey.hpp"

namespace {

using Mode = veldrano::Arguments::Mode;

// Carries the command out up to its normal end; returns the status that end gives.
int carry_out(const veldrano::Arguments& arguments, veldrano::Runtime& runtime) {
  switch (arguments.mode) {
    case Mode::kRun: {
      // The log tells once what --check would warn of the mapping the run is about to load; a
      // missing one is told by the loading's own failure.
      if (runtime.logging() && veldrano::file_state(runtime.dos(), veldrano::kMappingFile)) {
        runtime.note_mapping_warnings(
            veldrano::mapping_warnings(runtime.channels(), runtime.dos(), runtime.statement()));
      }
      veldrano::ActingSteps steps(runtime);
      veldrano::run_sequence(runtime, steps);
      return 0;
    }
    case Mode::kHelp:
      runtime.console().write_raw(veldrano::kHelpText);
      return 0;
    case Mode::kVersion:
      runtime.console().write_raw(veldrano::kVersionText);
      return 0;
    case Mode::kCheck:
      return veldrano::check_mapping(runtime);
    case Mode::kExplain:
      return veldrano::explain_tickets(runtime, arguments.names);
  }
  return 0;
}

// Sets the run-time up in the working directory and carries the command out to its end.
int invoke(const veldrano::Arguments& arguments, veldrano::RunSettings settings) {
  if (arguments.set_aside) settings.set_aside.emplace(*arguments.set_aside);
  settings.quiet = arguments.quiet;
  if (arguments.mode == Mode::kRun) settings.advice = veldrano::fix_for;
  settings.tickets = veldrano::kTicketPattern;
  veldrano::Runtime runtime(arguments.mode == Mode::kRun ? veldrano::Runtime::Use::kRun
                                                         : veldrano::Runtime::Use::kReadOnly,
                            std::move(settings));
  try {
    const int status = carry_out(arguments, runtime);
    return arguments.mode == Mode::kRun ? runtime.normal_end(status, veldrano::sites::kRunEnd)
                                        : runtime.answered_end(status, veldrano::sites::kHelperEnd);
  } catch (const veldrano::Raised& raised) {
    return runtime.end(raised);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Before any open: a closed standard stream would hand its number to the log.
  if (!veldrano::platform::open_closed_standard_streams()) return veldrano::refuse_start_up();
  const veldrano::Arguments arguments = veldrano::parse_arguments({argv + 1, argv + argc});
  if (!arguments.refusal.empty()) {
    return veldrano::refuse_arguments(
        arguments.refusal + (arguments.dos_help ? veldrano::kHelpText : veldrano::kUsageText));
  }
  try {
    // The log is opened first, so that a relative name is taken from the starting directory.
    std::optional<veldrano::RunLog> log;
    if (arguments.log) log.emplace(std::string(*arguments.log));
    veldrano::RunLog* run_log = log ? &*log : nullptr;
    // The memory's file too is taken from the starting directory when relative.
    std::optional<veldrano::MemorySetting> memory;
    if (arguments.dupes) {
      const std::string_view path = *arguments.dupes;
      memory.emplace(veldrano::MemorySetting{
          path.starts_with('/') ? std::string(path)
                                : veldrano::platform::current_directory() + "/" + std::string(path),
          arguments.dupes_days ? *veldrano::days_of(*arguments.dupes_days)
                               : veldrano::kDefaultDupesDays});
    }
    if (arguments.directory && !veldrano::enter_directory(*arguments.directory, run_log)) {
      return 2;
    }
    veldrano::RunSettings settings;
    settings.log = run_log;
    settings.memory = std::move(memory);
    try {
      return invoke(arguments, std::move(settings));
    } catch (const veldrano::StartRefused& refused) {
      return veldrano::refuse_start(refused.reason, run_log);
    }
  } catch (const std::exception&) {
    // The run-time state could not be set up (or storage ran out outside any string operation).
    return veldrano::refuse_start_up();
  }
}
