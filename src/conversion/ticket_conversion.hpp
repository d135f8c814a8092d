#pragma once
// The conversion of one ticket X into its PC copy: read it into A, plan it, announce it, write
// every line that is not dropped (after the area line rewrite), delete the input, and put the
// copy back under the input name when its line 2 is still "Area PC-DISTR".

#include <functional>

#include "conversion/area_rewrite.hpp"
#include "conversion/run_state.hpp"
#include "conversion/ticket_plan.hpp"
#include "services/runtime.hpp"

namespace veldrano {

void convert_ticket(RunState& state, Runtime& runtime, AreaRewrite& rewrite);

// What becomes of the input of a planned ticket once its copy is durable.
platform::InputFate input_fate(const TicketPlan& plan);
// What the log is told at the commit of a planned ticket's copy; nothing without a log.
std::function<void(bool)> note(Runtime& runtime, const RunState& s, const TicketPlan& plan);

}  // namespace veldrano
