#include "conversion/ticket_explain.hpp"

#include <string>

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
           ", so the run goes on in its handling state and stops at the next failure.\n";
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

}  // namespace

int explain_ticket(Runtime& runtime, std::string_view ticket) {
  Channels& channels = runtime.channels();
  BreakCheck& statement = runtime.statement();
  RunState s;
  AreaRewrite rewrite;
  std::string report = load(s, channels, statement);
  int lines_read = 0;  // I is counted up before a line is read, so it can run one ahead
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
    report += "Ticket " + s.X + ": " + number(s.I) + " lines, written as " + plan.output + ".\n";
    report += plan_lines(s, plan);
    // The run fails there, at the index check of the tables.
    if (plan.fails()) raise_failure(err::kSubscriptOutOfRange, Site::current());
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
    runtime.console().write_raw(report);
    return 2;
  }
  runtime.console().write_raw(report);
  return 0;
}

}  // namespace veldrano
