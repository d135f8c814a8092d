#include "conversion/ticket_explain.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "conversion/mapping_table.hpp"
#include "conversion/report_text.hpp"
#include "conversion/ticket_plan.hpp"

namespace veldrano {

namespace {

constexpr int kMapping = 1;
constexpr int kTicket = 3;

std::string number(Counter c) {
  return std::to_string(static_cast<int>(c));
}

std::string records(Counter count) {
  return number(count) + (count == 1 ? " record" : " records");
}

// Loads the mapping as the run would, saying what a failure would mean for the run.
std::string load(RunState& s, Channels& channels, BreakCheck& statement) {
  try {
    channels.open("veldrano.dat", kMapping, kModeRead);
    load_mapping(s, channels, statement);
    channels.close(kMapping);
    return "Mapping: " + records(s.LL) + " from veldrano.dat.\n";
  } catch (const Failure& failure) {
    channels.close_all();
    return "Mapping: " + records(s.LL) + "; loading veldrano.dat failed with " +
           quoted(message_for(failure.number)) +
           ": the run goes on without the rest of the file, and its next failure stops it.\n";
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
              number(found.record) + " (keyword " + quoted(s.U.at(found.record)) +
              ") found on line " + number(found.line) + " at column " + number(found.column) +
              ".\n";
    } else if (step.area_line) {
      text += line + quoted(kAreaLine) + " stays: no keyword found from line 5 on.\n";
    }
    if (step.dropped) text += line + quoted(plan.text[index]) + " is dropped.\n";
  }
  return text;
}

// What the raw bytes hold that the readers pass over without a word.
std::string byte_warnings(std::string_view name, std::string_view bytes) {
  std::string text;
  const std::size_t line_feeds =
      static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
  std::size_t bare = 0;
  for (std::size_t at = bytes.find('\n'); at != std::string_view::npos;
       at = bytes.find('\n', at + 1)) {
    if (at == 0 || bytes[at - 1] != '\r') ++bare;
  }
  if (bare != 0) {
    text += "Warning: " + std::to_string(bare) + " of its " + std::to_string(line_feeds) +
            " lines end in LF alone, which the run does not take as a line end: those lines "
            "run together; have the sender write CR LF line ends.\n";
  }
  if (std::size_t end = bytes.find('\x1A');
      end != std::string_view::npos && end + 1 < bytes.size()) {
    text += "Warning: a 0x1A byte at offset " + std::to_string(end) +
            " ends the ticket for the run: the " + std::to_string(bytes.size() - end - 1) +
            " bytes after it are neither read nor copied.\n";
  }
  const std::string_view read = bytes.substr(0, bytes.find('\x1A'));
  if (std::size_t nuls = static_cast<std::size_t>(std::count(read.begin(), read.end(), '\0'))) {
    text += "Warning: " + std::to_string(nuls) + " NUL bytes, which the run drops from " +
            std::string(name) + ".\n";
  }
  return text;
}

// The bytes of the copy the plan writes.
std::string copy_bytes(const TicketPlan& plan) {
  std::string bytes;
  for (std::size_t k = 0; k < plan.lines.size(); ++k) {
    if (!plan.lines[k].dropped) bytes.append(plan.text[k]).append("\r\n");
  }
  return bytes;
}

// What refuses a ticket's file step, and what to do about it.
std::string step_fix(int number, std::string_view input, std::string_view output) {
  if (number == err::kFileAlreadyExists) {
    return std::string(output) +
           " holds other bytes (an earlier ticket of that name, or a copy the next stage has not "
           "taken yet): let the next stage take it, or move it away";
  }
  return escaped(input) + " or " + std::string(output) +
         " is read-only to the run or not a regular file: chmod u+w it, or move it away";
}

// One ticket the run sees, explained against the loaded mapping: false when the run would fail
// on it.
bool explain_one(Runtime& runtime, RunState& s, AreaRewrite& rewrite, std::string_view ticket,
                 std::string& report) {
  Channels& channels = runtime.channels();
  BreakCheck& statement = runtime.statement();
  int lines_read = 0;  // I is counted up before a line is read, so it can run one ahead
  s.I = 0;
  try {
    // The run knows a ticket by the upper-case DOS name the listing gives.
    assign(s.X, upper(ticket));
    channels.open(s.X, kTicket, kModeRead);
    while (!channels.at_end(kTicket)) {
      s.I += 1;
      channels.read_line(kTicket, s.A.at(s.I));
      ++lines_read;
    }
    channels.close(kTicket);
    const TicketPlan plan = plan_ticket(s, rewrite, statement);
    report += "Ticket " + escaped(s.X) + ": " + number(s.I) + (s.I == 1 ? " line" : " lines") +
              ", written as " + plan.output + ".\n";
    if (std::optional<std::string> bytes = runtime.file_bytes(s.X)) {
      report += byte_warnings(s.X, *bytes);
    }
    report += plan_lines(s, plan);
    // The run fails there, at the index check of the tables.
    if (plan.fails()) raise_failure(err::kSubscriptOutOfRange, Site::current());
    if (int number = runtime.foreseen_failure(plan.output, s.X, copy_bytes(plan))) {
      report += "The run would fail on this ticket with " + quoted(message_for(number)) + " (" +
                std::to_string(number) + "): " + step_fix(number, s.X, plan.output) + ".\n";
      return false;
    }
    if (plan.put_back) {
      report += "Line 2 is still " + quoted(kAreaLine) + ": the copy is put back under " + s.X +
                " and no " + plan.output + " remains.\n";
    } else {
      report += s.X + " is deleted and the copy stays as " + plan.output + ".\n";
    }
  } catch (const Failure& failure) {
    channels.close_all();
    report += "The run would fail on this ticket with " + quoted(message_for(failure.number)) +
              " (after reading " + std::to_string(lines_read) + " lines).\n";
    return false;
  }
  return true;
}

bool has_wildcard(std::string_view name) {
  return name.find_first_of("*?") != std::string_view::npos;
}

// A pattern: every ticket it matches in listing order, then what it matches that no run sees.
bool explain_pattern(Runtime& runtime, RunState& s, AreaRewrite& rewrite, std::string_view pattern,
                     std::string& report) {
  bool all_convert = true;
  const auto names = runtime.visible_names(pattern);
  report += quoted(pattern) + " matches " + std::to_string(names.size()) +
            (names.size() == 1 ? " ticket" : " tickets") + " the run sees.\n";
  for (const std::string& name : names) {
    runtime.statement()();  // a break ends the dry run before its next ticket
    report += "\n";
    all_convert = explain_one(runtime, s, rewrite, name, report) && all_convert;
    // Each ticket's part goes out as it is made: a long dry run shows its progress, and a break
    // keeps what it said.
    runtime.console().write_raw(report);
    report.clear();
  }
  for (const UnseenEntry& entry : runtime.unseen_entries(pattern)) {
    report += "\nNot seen by the run: " + quoted(entry.real) + ": " + entry.why + ".\n";
  }
  return all_convert;
}

// A name: the ticket, or why the run does not see the file of that name.
bool explain_name(Runtime& runtime, RunState& s, AreaRewrite& rewrite, std::string_view name,
                  std::string& report) {
  if (std::optional<std::string> why = runtime.why_unseen(name); why && !why->empty()) {
    report += "Not seen by the run: " + quoted(name) + ": " + *why + ".\n";
    return false;
  }
  return explain_one(runtime, s, rewrite, name, report);
}

}  // namespace

int explain_tickets(Runtime& runtime, std::span<const std::string_view> names) {
  RunState s;
  AreaRewrite rewrite;
  std::string report = load(s, runtime.channels(), runtime.statement());
  bool all_convert = true;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0 || has_wildcard(names[i])) report += "\n";
    const bool converts = has_wildcard(names[i])
                              ? explain_pattern(runtime, s, rewrite, names[i], report)
                              : explain_name(runtime, s, rewrite, names[i], report);
    all_convert = all_convert && converts;
  }
  runtime.console().write_raw(report);
  return all_convert ? 0 : 2;
}

}  // namespace veldrano
