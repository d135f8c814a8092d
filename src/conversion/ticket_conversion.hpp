#pragma once
// The conversion of one ticket X into its PC copy: read it into A, plan it, announce it, write
// every line that is not dropped (after the area line rewrite), delete the input, and put the
// copy back under the input name when its line 2 is still "Area PC-DISTR".

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "conversion/area_rewrite.hpp"
#include "conversion/run_state.hpp"
#include "conversion/ticket_plan.hpp"
#include "services/digest.hpp"
#include "services/runtime.hpp"

namespace veldrano {

// The channel a ticket is read on, and its copy written on.
inline constexpr int kTicketChannel = 3;

class RunSteps;
// The conversion of a listed ticket, its steps carried out by steps: read, then converted,
// unless the run keeps a memory of tickets handed on that holds its bytes (it is then dropped as
// a duplicate, and the memory learns of each ticket whose copy is handed on). With a set-aside
// directory, a ticket whose failure no later run heals is moved there before the failure goes on.
void convert_listed_ticket(RunState& state, Runtime& runtime, AreaRewrite& rewrite,
                           RunSteps& steps);

// A failure on a ticket itself that no later run heals, and what it says of the ticket.
struct LastingFailure {
  int number;
  std::string_view ticket;  // "read-only", "more than 400 lines", ...
};
// Those failures, in the order --help names them for --set-aside: the ticket cannot be read, or
// cannot be deleted or replaced. A taken PC name, a changed ticket or a full disk heal by
// themselves.
extern const std::array<LastingFailure, 5> kLastingFailures;
// Whether failure number is one of them.
inline bool never_heals(int number) {
  return std::ranges::find(kLastingFailures, number, &LastingFailure::number) !=
         kLastingFailures.end();
}

// A ticket read into A(1) to A(I).
struct TicketRead {
  int lines = 0;
  platform::FileState state;         // the file as it was opened
  std::string real;                  // its name on disk
  std::optional<std::string> bytes;  // its bytes, when they came in one read
};

// The conversion's first steps, which --explain shares: reads ticket X into A from line I + 1
// on; a failure is raised at its step's place in the stop report.
TicketRead read_ticket(RunState& state, Runtime& runtime);

}  // namespace veldrano
