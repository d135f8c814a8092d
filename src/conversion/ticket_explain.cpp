#include "conversion/ticket_explain.hpp"

#include <optional>
#include <string>
#include <vector>

#include "conversion/failure_advice.hpp"
#include "conversion/mapping_table.hpp"
#include "conversion/raw_bytes.hpp"
#include "conversion/report_text.hpp"
#include "conversion/sites.hpp"
#include "conversion/ticket_plan.hpp"
#include "conversion/ticket_steps.hpp"
#include "services/directory_survey.hpp"

namespace veldrano {

namespace {

constexpr int kMapping = 1;

std::string number(Counter c) {
  return std::to_string(static_cast<int>(c));
}

std::string records(Counter count) {
  return number(count) + (count == 1 ? " record" : " records");
}

// Loads the mapping as the run would, saying what a failure would mean for the run: true when
// it failed, which takes the run's one routing to its recovery point.
bool load(RunState& s, Channels& channels, BreakCheck& statement, std::string& report) {
  try {
    channels.open(kMappingFile, kMapping, kModeRead, sites::kExplainOpenMapping);
    load_mapping(s, channels, statement);
    channels.close(kMapping, sites::kExplainCloseMapping);
    report += "Mapping: " + records(s.LL) + " from veldrano.dat.\n";
    return false;
  } catch (const Failure& failure) {
    channels.close_all(sites::kExplainMappingCloseAll);
    report += "Mapping: " + records(s.LL) + "; loading veldrano.dat failed with " +
              quoted(message_for(failure.number)) +
              ": the run goes on without the rest of the file, and its next failure stops it.\n";
    return true;
  }
}

// What happens to each line, in line order, up to a search that fails: the area lines'
// searches and the dropped lines.
std::string plan_lines(const RunState& s, const TicketPlan& plan) {
  std::string text;
  for (std::size_t index = 0; index < plan.lines.size(); ++index) {
    const LinePlan& step = plan.lines[index];
    const AreaSearch& found = step.search;
    if (found.past_table) break;
    const std::string line = "Line " + std::to_string(index + 1) + " ";
    if (step.area_line && found.record != 0) {
      text += line + quoted(kAreaLine) + " becomes " + quoted(plan.text[index]) + ": record " +
              number(found.record) + " (keyword " +
              quoted(s.U.at(found.record, sites::kExplainKeyword)) + ") found on line " +
              number(found.line) + " at column " + number(found.column) + ".\n";
    } else if (step.area_line) {
      text += line + quoted(kAreaLine) + " stays: no keyword found from line 5 on.\n";
    }
    if (step.dropped) text += line + quoted(plan.text[index]) + " is dropped.\n";
  }
  return text;
}

// What the raw bytes hold that the readers pass over without a word.
std::string byte_warnings(std::string_view name, const RawBytes& raw) {
  std::string text;
  if (const std::size_t bare = raw.bare_line_feeds.count; bare != 0) {
    text += "Warning: " + std::to_string(bare) + " of its " + std::to_string(raw.line_feeds) +
            (raw.line_feeds == 1 ? " line ends" : " lines end") +
            " in LF alone, which the run does not take as a line end: those lines run "
            "together; have the sender write CR LF line ends.\n";
  }
  if (raw.unread() != 0) {
    text += "Warning: a 0x1A byte at offset " + std::to_string(*raw.end_mark) +
            " ends the ticket for the run: the " + std::to_string(raw.unread()) +
            " bytes after it are neither read nor copied.\n";
  }
  if (const std::size_t nuls = raw.nuls.count; nuls != 0) {
    text += "Warning: " + std::to_string(nuls) + (nuls == 1 ? " NUL byte" : " NUL bytes") +
            ", which the run drops from " + escaped(name) + ".\n";
  }
  return text;
}

std::string failure_line(int number, std::string_view file, std::string_view where) {
  return "The run would fail on this ticket " + std::string(where) + " with " +
         quoted(message_for(number)) + " (" + std::to_string(number) +
         "): " + fix_for(number, file) + ".\n";
}

// What the run does with one ticket, as the dry run sees it.
struct TicketOutcome {
  int failure = 0;  // 0: converted
  TicketPlan plan;
  std::string copy;  // the copy's bytes
};

// One ticket the run sees, explained against the loaded mapping and the planned files: read as
// the run reads it, planned, and its file steps checked.
TicketOutcome explain_one(Runtime& runtime, RunState& s, AreaRewrite& rewrite,
                          std::string_view ticket, std::string& report) {
  Channels& channels = runtime.channels();
  TicketOutcome outcome;
  // The run knows a ticket by the upper-case DOS name the listing gives.
  assign(s.X, upper(ticket, sites::kExplainTicketUpper), sites::kExplainTicketName);
  report += "Ticket " + escaped(s.X) + ":";
  s.I = 0;
  TicketRead read;
  try {
    read = read_ticket(s, runtime);
  } catch (const Failure& failure) {
    channels.close_all(sites::kExplainTicketCloseAll);
    outcome.failure = failure.number;
    const std::string where =
        s.I == 0 ? "at its open" : "reading line " + std::to_string(static_cast<int>(s.I));
    report += "\n" + failure_line(failure.number, s.X, where);
    return outcome;
  }
  outcome.plan = plan_ticket(s, rewrite, runtime.statement());
  const TicketPlan& plan = outcome.plan;
  report += " " + number(s.I) + (s.I == 1 ? " line" : " lines") + ", written as " +
            escaped(plan.output) + ".\n";
  if (std::optional<RawBytes> raw = ticket_facts(runtime, s, read))
    report += byte_warnings(s.X, *raw);
  report += plan_lines(s, plan);
  // The run fails there, at the index check of the tables.
  if (plan.fails()) {
    outcome.failure = err::kSubscriptOutOfRange;
    report += failure_line(outcome.failure, s.X, "at its area line");
    return outcome;
  }
  outcome.copy = copy_bytes(plan);
  const Channels::CopyChecks checks = check_steps(channels, s, plan, read, outcome.copy);
  // In the run's order: the copy's open, a copy under the input's own name, the close.
  bool at_input = false;  // the failure is its input's step: no copy is made
  if (checks.open != 0) {
    outcome.failure = checks.open;
  } else if (copies_onto_input(s, plan)) {
    outcome.failure = err::kFileAlreadyExists;
  } else if ((outcome.failure = checks.first()) != 0) {
    at_input = checks.write == 0 && checks.input != 0;
  }
  if (outcome.failure != 0) {
    report += at_input ? failure_line(outcome.failure, s.X, "at its close (no copy is published)")
                       : failure_line(outcome.failure, plan.output, "writing its copy");
  } else if (plan.put_back) {
    report += "Line 2 is still " + quoted(kAreaLine) + ": the copy is put back under " +
              escaped(s.X) + " and no " + escaped(plan.output) + " remains.\n";
  } else {
    report += escaped(s.X) + " is deleted and the copy stays as " + escaped(plan.output) + ".\n";
  }
  return outcome;
}

// What the run leaves behind a ticket, for the tickets after it and a second walk.
void plan_outcome(Channels& channels, std::string_view input, const TicketOutcome& outcome) {
  if (outcome.failure != 0) return;
  const TicketPlan& plan = outcome.plan;
  if (plan.put_back) {
    channels.plan_file(input, outcome.copy);
    channels.plan_file(plan.output, std::nullopt);
    return;
  }
  channels.plan_file(plan.output, outcome.copy);
  channels.plan_file(input, std::nullopt);
}

bool has_wildcard(std::string_view name) {
  return name.find_first_of("*?") != std::string_view::npos;
}

std::string name_list(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + escaped(name);
  return text;
}

std::string tickets(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " ticket" : " tickets");
}

// A pattern: a dry run of the inbound. Every ticket it matches in listing order, each part
// written as it is made (a long dry run shows its progress, and a break keeps what it said),
// walked as the run walks them: the first failure goes to the recovery point and the walk
// starts again on what the first walk left, the next one stops the run. Then what it matches
// that no run sees.
bool explain_pattern(Runtime& runtime, RunState& s, AreaRewrite& rewrite, std::string_view pattern,
                     bool routed, std::string& report) {
  const platform::DosNames names =
      runtime.dos().find(full_name(pattern, sites::kExplainPattern).path).names;
  report += quoted(pattern) + " matches " + tickets(names.size()) + " the run sees.\n";
  runtime.channels().drop_planned_files();  // each dry run starts from the directory
  std::vector<bool> converted(names.size());
  bool all_convert = true;
  int stop = 0;
  std::string stopped_on;
  for (bool walked = false; !walked;) {
    walked = true;
    for (std::size_t i = 0; i < names.size(); ++i) {
      runtime.statement()(
          sites::kExplainNextTicket);  // a break ends the dry run before its next ticket
      report += "\n";
      const TicketOutcome outcome = explain_one(runtime, s, rewrite, names[i], report);
      plan_outcome(runtime.channels(), names[i], outcome);
      if (outcome.failure == 0) converted[i] = true;
      if (outcome.failure != 0) all_convert = false;
      if (outcome.failure != 0 && !routed) {
        routed = true;
        walked = false;
        report +=
            "The run goes on at its recovery point: it walks its listing again from the "
            "first ticket.\n";
      } else if (outcome.failure != 0) {
        stop = outcome.failure;
        stopped_on = names[i];
        report += "The run stops here.\n";
      }
      runtime.console().write_raw(report);
      report.clear();
      if (!walked || stop != 0) break;
    }
    if (stop != 0) break;
  }
  std::vector<std::string> done, left;
  for (std::size_t i = 0; i < names.size(); ++i) (converted[i] ? done : left).push_back(names[i]);
  report += "\nThe run converts " + tickets(done.size()) +
            (done.empty() ? "" : ": " + name_list(done)) + ".\n";
  if (stop != 0) {
    report += "It stops on " + escaped(stopped_on) + " with " + quoted(message_for(stop)) + " (" +
              std::to_string(stop) + ").\n";
  }
  report += "Left for the next run: " + tickets(left.size()) +
            (left.empty() ? "" : ": " + name_list(left)) + ".\n";
  for (const UnseenEntry& entry : unseen_entries(runtime.dos(), pattern)) {
    report += "\nNot seen by the run: " + quoted(entry.real) + ": " + entry.why + ".\n";
  }
  return all_convert;
}

// A name: the ticket, or why the run does not see the file of that name.
bool explain_name(Runtime& runtime, RunState& s, AreaRewrite& rewrite, std::string_view name,
                  std::string& report) {
  if (std::optional<std::string> why = why_unseen(runtime.dos(), name); why && !why->empty()) {
    report += "Not seen by the run: " + quoted(name) + ": " + *why + ".\n";
    return false;
  }
  return explain_one(runtime, s, rewrite, name, report).failure == 0;
}

}  // namespace

int explain_tickets(Runtime& runtime, std::span<const std::string_view> names) {
  RunState s;
  AreaRewrite rewrite;
  std::string report;
  const bool mapping_failed = load(s, runtime.channels(), runtime.statement(), report);
  bool all_convert = true;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0 || has_wildcard(names[i])) report += "\n";
    const bool converts =
        has_wildcard(names[i])
            ? explain_pattern(runtime, s, rewrite, names[i], mapping_failed, report)
            : explain_name(runtime, s, rewrite, names[i], report);
    all_convert = all_convert && converts;
  }
  runtime.console().write_raw(report);
  return all_convert ? 0 : 2;
}

}  // namespace veldrano
