#include "conversion/run_sequence.hpp"

#include <algorithm>

#include "conversion/mapping_table.hpp"
#include "conversion/sites.hpp"
#include "conversion/ticket_conversion.hpp"

namespace veldrano {

namespace {

// Opens the listing on channel 1, when the listing command wrote it.
void open_listing(Channels& channels, bool written, Site site) {
  if (!written) raise_failure(err::kFileNotFound, site, kListingDosName);
  channels.open(kListing, 1, kModeRead, site);
}

// Label 200: the closing statements.
void close_listing_and_ticket(Runtime& runtime, RunSteps& steps) {
  BreakCheck& statement = runtime.statement();
  steps.enter_closing(sites::kEndingCommit);
  statement(sites::kCloseListingStatement);
  runtime.channels().close(1, sites::kCloseListing);
  statement(sites::kCloseTicketStatement);
  runtime.channels().close(kTicketChannel, sites::kCloseTicket);
}

// The steps from the arming on. A failure raised here is routed to the recovery point once.
void convert_listed_tickets(RunState& s, Runtime& runtime, RunSteps& steps, bool listing_written) {
  BreakCheck& statement = runtime.statement();
  Channels& channels = runtime.channels();
  AreaRewrite rewrite;
  statement(sites::kArmStatement);
  steps.arm();
  bool at_recovery_point = false;
  bool mapping_noted = false;
  for (;;) {
    try {
      if (!at_recovery_point) {
        load_the_mapping(s, runtime);
        mapping_noted = true;
        steps.mapping_loaded(static_cast<int>(s.LL), nullptr);
      }
      // OOO
      statement(sites::kRecoveryStatement);
      channels.close(1, sites::kRecoveryClose);
      statement(sites::kListingOpenStatement);
      open_listing(channels, listing_written, sites::kListingOpen);
      while (statement(sites::kListingLoopTest), !channels.at_end(1, sites::kListingAtEnd)) {
        statement(sites::kListingReadStatement);
        channels.read_line(1, s.X, sites::kListingRead);
        statement(sites::kTicketStartStatement);
        s.I = 0;
        convert_listed_ticket(s, runtime, rewrite, steps);
        // label 100: the loop's closing jump
      }
      close_listing_and_ticket(runtime, steps);
      return;
    } catch (const Failure& failure) {
      if (!steps.route(failure)) throw;
      if (!mapping_noted) steps.mapping_loaded(records_before_failure(s), &failure);
      mapping_noted = true;
      at_recovery_point = true;
    }
  }
}

}  // namespace

std::string listing_command(std::string_view pattern) {
  return "DIR/b " + std::string(pattern) + " > " + std::string(kListingDosName);
}

void run_sequence(Runtime& runtime, RunSteps& steps) {
  RunState state;
  steps.start();
  runtime.statement()(sites::kListingCommandStatement);
  const bool listing_written = steps.make_listing(sites::kListingCommand);
  runtime.statement()(sites::kSecondClearStatement);
  steps.clear_screen();
  convert_listed_tickets(state, runtime, steps, listing_written);
}

void load_the_mapping(RunState& s, Runtime& runtime) {
  BreakCheck& statement = runtime.statement();
  statement(sites::kMappingOpenStatement);
  runtime.channels().open(kMappingFile, 1, kModeRead, sites::kMappingOpen);
  load_mapping(s, runtime.channels(), statement);
}

int records_before_failure(const RunState& s) {
  return std::max(0, static_cast<int>(s.LL) - 1);
}

}  // namespace veldrano
