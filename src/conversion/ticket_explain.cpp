#include "conversion/ticket_explain.hpp"

#include <optional>
#include <string>

#include "conversion/dry_steps.hpp"
#include "conversion/report_text.hpp"
#include "conversion/run_sequence.hpp"
#include "conversion/sites.hpp"
#include "services/directory_survey.hpp"

namespace veldrano {

namespace {

bool has_wildcard(std::string_view name) {
  return name.find_first_of("*?") != std::string_view::npos;
}

// A pattern: a dry run of the whole run over the names it matches, then what it matches that no
// run sees.
bool explain_pattern(Runtime& runtime, DrySteps& dry, std::string_view pattern) {
  dry.begin_walk(pattern);
  // The run takes its lock before its first step.
  if (const std::string refused = Runtime::lock_refusal(); !refused.empty()) {
    dry.refused(refused);
  } else {
    try {
      run_sequence(runtime, dry);
    } catch (const Failure& failure) {
      dry.stopped(failure);
    }
  }
  return dry.tell_walk();
}

// A name: the ticket's steps, or why the run does not see the file of that name.
bool explain_name(Runtime& runtime, DrySteps& dry, RunState& s, AreaRewrite& rewrite,
                  std::string_view name) {
  if (std::optional<std::string> why = why_unseen(runtime.dos(), name); why && !why->empty()) {
    dry.report() += "Not seen by the run: " + quoted(name) + ": " + *why + ".\n";
    return false;
  }
  dry.begin_ticket();
  // The run knows a ticket by the upper-case DOS name the listing gives.
  assign(s.X, upper(name, sites::kExplainTicketUpper), sites::kExplainTicketName);
  s.I = 0;
  try {
    convert_listed_ticket(s, runtime, rewrite, dry);
  } catch (const Failure&) {
    runtime.channels().close_all(sites::kExplainTicketCloseAll);
  }
  dry.flush();
  return dry.converts();
}

// The mapping, loaded as the run loads it, for the names explained one by one.
void load_for_names(Runtime& runtime, DrySteps& dry, RunState& s) {
  try {
    load_the_mapping(s, runtime);
    dry.mapping_loaded(static_cast<int>(s.LL), nullptr);
  } catch (const Failure& failure) {
    dry.mapping_loaded(records_before_failure(s), &failure);
  }
  runtime.channels().close_all(sites::kExplainMappingCloseAll);
}

}  // namespace

int explain_tickets(Runtime& runtime, std::span<const std::string_view> names) {
  DrySteps dry(runtime);
  RunState s;
  AreaRewrite rewrite;
  bool loaded = false;
  bool all_convert = true;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) dry.report() += "\n";
    bool converts = false;
    if (has_wildcard(names[i])) {
      converts = explain_pattern(runtime, dry, names[i]);
    } else {
      if (!std::exchange(loaded, true)) load_for_names(runtime, dry, s);
      converts = explain_name(runtime, dry, s, rewrite, names[i]);
    }
    all_convert = all_convert && converts;
  }
  dry.flush();
  return all_convert ? 0 : 2;
}

}  // namespace veldrano
