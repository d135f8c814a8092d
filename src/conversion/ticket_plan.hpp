#pragma once
// What the conversion does with the ticket loaded in A(1) to A(I): which lines are dropped, which
// area lines a record rewrites (found on which line at which column), the copy's name, and
// whether the copy is put back under the input name. The conversion carries the plan out and
// --explain reports it.

#include <string_view>
#include <vector>

#include "conversion/area_rewrite.hpp"
#include "conversion/run_state.hpp"
#include "services/run_log.hpp"

namespace veldrano {

inline constexpr std::string_view kAreaLine = "Area PC-DISTR";
inline constexpr std::string_view kDroppedPrefix = "RELEASE";

struct LinePlan {
  bool area_line = false;  // reads "Area PC-DISTR" when reached: the search runs for it
  AreaSearch search;       // what the search finds, for an area line
  bool dropped = false;    // begins with "RELEASE" in any case once rewritten: not written
};

struct TicketPlan {
  String output;  // "PC" and the last ten characters of X
  // Lines 1 to I as they are written, viewing A and V; entry 0 is line 1.
  std::vector<std::string_view> text;
  // Lines 1 to I in order; they end early at an area line whose search fails.
  std::vector<LinePlan> lines;
  // Line 2 still reads "Area PC-DISTR" at the end: the copy takes the input's name.
  bool put_back = false;

  bool fails() const { return !lines.empty() && lines.back().search.past_table; }
};

// Plans ticket X, with I lines in A, against the mapping U, V, LL. Changes no state and no file:
// the searches' break checks are the only service it calls.
TicketPlan plan_ticket(const RunState& state, AreaRewrite& rewrite, BreakCheck& statement);

// What ticket X carries, of its lines 1 to lines in A: the value of its first "File" line, or ""
// without one.
std::string carried_file(const RunState& state, int lines);

// The plan as the run's log tells it, once carried out; it views the state and the plan.
TicketEvent ticket_event(const RunState& state, const TicketPlan& plan);

}  // namespace veldrano
