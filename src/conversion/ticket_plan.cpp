#include "conversion/ticket_plan.hpp"

#include "conversion/sites.hpp"

namespace veldrano {

namespace {

bool is_dropped(std::string_view line) {
  if (line.size() < kDroppedPrefix.size()) return false;
  for (std::size_t i = 0; i < kDroppedPrefix.size(); ++i) {
    if (upper_byte(line[i]) != kDroppedPrefix[i]) return false;
  }
  return true;
}

}  // namespace

TicketPlan plan_ticket(const RunState& s, AreaRewrite& rewrite, BreakCheck& statement) {
  TicketPlan plan;
  plan.output = concat("PC", right(s.X, 10, sites::kPlanCopyNameTail), sites::kPlanCopyName);
  const int count = static_cast<int>(s.I);
  plan.text.reserve(count);
  for (int k = 1; k <= count; ++k) plan.text.push_back(s.A.entry(k, sites::kPlanLine));
  plan.lines.reserve(count);
  for (std::string_view& line : plan.text) {
    LinePlan& step = plan.lines.emplace_back();
    if (line == kAreaLine) {
      step.area_line = true;
      step.search = rewrite.search(s, plan.text, statement);
      if (step.search.past_table) return plan;
      // Later searches see the line as rewritten.
      if (step.search.record != 0) line = s.V.at(step.search.record, sites::kPlanRewrittenLine);
    }
    step.dropped = is_dropped(line);
  }
  // Only this ticket's own line 2 decides: a ticket of fewer than two lines is never put back.
  plan.put_back = count >= 2 && plan.text[1] == kAreaLine;
  return plan;
}

// What a ticket carries: the value of its first "File" line, or "" without one.
std::string carried_file(const RunState& s, int lines) {
  for (int k = 1; k <= lines; ++k) {
    std::string_view line = s.A.entry(k, sites::kCarriedFileLine);
    if (line.size() <= 5 || (line[4] != ' ' && line[4] != '\t')) continue;
    if (upper_byte(line[0]) != 'F' || upper_byte(line[1]) != 'I' || upper_byte(line[2]) != 'L' ||
        upper_byte(line[3]) != 'E')
      continue;
    line.remove_prefix(5);
    const std::size_t first = line.find_first_not_of(" \t");
    const std::size_t last = line.find_last_not_of(" \t");
    return first == std::string_view::npos ? "" : std::string(line.substr(first, last - first + 1));
  }
  return {};
}

TicketEvent ticket_event(const RunState& s, const TicketPlan& plan) {
  TicketEvent event;
  event.input = s.X;
  event.output = plan.output;
  event.put_back = plan.put_back;
  event.why_put_back = "line 2 stays \"Area PC-DISTR\"";
  event.file = carried_file(s, static_cast<int>(s.I));
  for (std::size_t index = 0; index < plan.lines.size(); ++index) {
    const LinePlan& line = plan.lines[index];
    if (line.area_line && line.search.record != 0) {
      const int record = static_cast<int>(line.search.record);
      event.rewrites.push_back(
          {static_cast<int>(index) + 1, record, s.U.at(Counter(record), sites::kEventKeyword)});
    }
    if (line.dropped) ++event.dropped;
  }
  return event;
}

}  // namespace veldrano
