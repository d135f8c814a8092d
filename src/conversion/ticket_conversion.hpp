#pragma once
// The conversion of one ticket X into its PC copy: read it into A, announce it, write every line
// that is not dropped (after the area line rewrite), delete the input, and put the copy back
// under the input name when its line 2 is still "Area PC-DISTR".

#include "conversion/area_rewrite.hpp"
#include "conversion/run_state.hpp"
#include "services/runtime.hpp"

namespace veldrano {

inline constexpr std::string_view kAreaLine = "Area PC-DISTR";
inline constexpr std::string_view kDroppedPrefix = "RELEASE";

void convert_ticket(RunState& state, Runtime& runtime, AreaRewrite& rewrite);

}  // namespace veldrano
