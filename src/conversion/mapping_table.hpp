#pragma once
// The area mapping table: keyword and replacement line records from "veldrano.dat".

#include "conversion/run_state.hpp"
#include "services/break_check.hpp"
#include "services/channels.hpp"

namespace veldrano {

// The mapping file, in the working directory.
inline constexpr std::string_view kMappingFile = "veldrano.dat";

// Loads records from channel 1 until its end-of-file test reports the end: LL counted up before
// each record, two fields into U(LL) and V(LL), the keyword upper-cased.
void load_mapping(RunState& state, Channels& channels, BreakCheck& statement);

}  // namespace veldrano
