#include "conversion/run_sequence.hpp"

#include <algorithm>

#include "conversion/mapping_table.hpp"
#include "conversion/sites.hpp"
#include "conversion/ticket_conversion.hpp"
#include "services/directory_survey.hpp"

namespace veldrano {

namespace {

constexpr std::string_view kListingCommand = "DIR/b PS*.tic > TICINFO.DAT";
constexpr std::string_view kListing = "ticinfo.dat";

// Opens the listing on channel 1; one the listing command left as it was counts as missing.
void open_listing(Channels& channels, bool written, Site site) {
  if (!written) raise_failure(err::kFileNotFound, site);
  channels.open(kListing, 1, kModeRead, site);
}

// Label 200: the closing statements.
void close_listing_and_ticket(Runtime& runtime) {
  BreakCheck& statement = runtime.statement();
  // The last tickets' copies are made durable and their inputs retired before the closing.
  runtime.commits().reached(CommitPoint::kEnding, sites::kEndingCommit);
  runtime.trap().enter_closing();
  statement(sites::kCloseListingStatement);
  runtime.channels().close(1, sites::kCloseListing);
  statement(sites::kCloseTicketStatement);
  runtime.channels().close(3, sites::kCloseTicket);
}

// The steps from the arming on. A failure raised here is routed to the recovery point once.
void convert_listed_tickets(RunState& s, Runtime& runtime, bool listing_written) {
  BreakCheck& statement = runtime.statement();
  Channels& channels = runtime.channels();
  AreaRewrite rewrite;
  statement(sites::kArmStatement);
  runtime.trap().arm();
  bool at_recovery_point = false;
  bool mapping_noted = false;
  for (;;) {
    try {
      if (!at_recovery_point) {
        statement(sites::kMappingOpenStatement);
        channels.open(kMappingFile, 1, kModeRead, sites::kMappingOpen);
        load_mapping(s, channels, statement);
        mapping_noted = true;
        runtime.note_mapping(static_cast<int>(s.LL), nullptr);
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
        convert_listed_ticket(s, runtime, rewrite);
        // label 100: the loop's closing jump
      }
      close_listing_and_ticket(runtime);
      return;
    } catch (const Failure& failure) {
      if (!runtime.route(failure)) throw;
      // LL counts the record being read when the loading fails.
      if (!mapping_noted) runtime.note_mapping(std::max(0, static_cast<int>(s.LL) - 1), &failure);
      mapping_noted = true;
      at_recovery_point = true;
    }
  }
}

}  // namespace

void run_sequence(Runtime& runtime) {
  RunState state;
  runtime.trap().start();
  runtime.console().clear_screen();
  runtime.statement()(sites::kListingCommandStatement);
  const std::optional<platform::FileState> before = file_state(runtime.dos(), kListing);
  runtime.run_command_line(kListingCommand, sites::kListingCommand);
  const bool listing_written = !before || file_state(runtime.dos(), kListing) != before;
  runtime.statement()(sites::kSecondClearStatement);
  runtime.console().clear_screen();
  convert_listed_tickets(state, runtime, listing_written);
}

}  // namespace veldrano
