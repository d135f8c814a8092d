#pragma once
// The run sequence: the program's only driver, for the run and its dry run alike.

#include <string>
#include <string_view>

#include "conversion/run_state.hpp"
#include "conversion/run_steps.hpp"
#include "services/runtime.hpp"

namespace veldrano {

// The names the listing command lists: the run's tickets.
inline constexpr std::string_view kTicketPattern = "PS*.TIC";
// The listing, and the command that lists the names a pattern matches into it (the run's is
// that of "PS*.tic").
inline constexpr std::string_view kListing = "ticinfo.dat";
inline constexpr std::string_view kListingDosName = "TICINFO.DAT";  // as the command names it
std::string listing_command(std::string_view pattern);

// Runs the whole conversion in the working directory up to its normal end, which the caller
// then makes, each step carried out by steps; a stop is raised.
void run_sequence(Runtime& runtime, RunSteps& steps);

// The mapping load of the run into U, V and LL: raises the failure that ends it early.
void load_the_mapping(RunState& s, Runtime& runtime);
// The records a load that failed has loaded: LL counts the record being read.
int records_before_failure(const RunState& s);

}  // namespace veldrano
