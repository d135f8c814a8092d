#include "conversion/run_steps.hpp"

#include "conversion/run_sequence.hpp"
#include "conversion/sites.hpp"
#include "conversion/ticket_steps.hpp"
#include "services/directory_survey.hpp"
#include "services/system_errors.hpp"

namespace veldrano {

void ActingSteps::start() {
  runtime_.trap().start();
  runtime_.console().clear_screen();
}

void ActingSteps::clear_screen() {
  runtime_.console().clear_screen();
}

// A listing the command left as it was counts as missing.
bool ActingSteps::make_listing(Site site) {
  const std::optional<platform::FileState> before = file_state(runtime_.dos(), kListing);
  runtime_.run_command_line(listing_command("PS*.tic"), site);
  return !before || file_state(runtime_.dos(), kListing) != before;
}

void ActingSteps::arm() {
  runtime_.trap().arm();
}

bool ActingSteps::route(const Failure& failure) {
  return runtime_.route(failure);
}

void ActingSteps::mapping_loaded(int records, const Failure* failure) {
  runtime_.note_mapping(records, failure);
}

// The last tickets' copies are made durable and their inputs retired before the closing.
void ActingSteps::enter_closing(Site site) {
  runtime_.commits().commit_waiting(site);
  runtime_.trap().enter_closing();
}

void ActingSteps::open_copy(const RunState&, const TicketPlan& plan, const TicketRead& ticket,
                            Site site) {
  runtime_.channels().open_copy(plan.output, kTicketChannel, ticket.state, site);
}

void ActingSteps::announce(const RunState& s) {
  Console& console = runtime_.console();
  console.print(">-----> Processing ", false, sites::kAnnounceStart);
  console.print(s.X, false, sites::kAnnounceTicket);
  console.print(concat(concat(" <----->  as PC", right(s.X, 10, sites::kAnnounceCopyName),
                              sites::kAnnounceCopyText),
                       " <------<", sites::kAnnounceEndText),
                true, sites::kAnnounceEnd);
}

void ActingSteps::write_line(std::string_view text, Site site) {
  runtime_.channels().write_line(kTicketChannel, text, site);
}

// Closes the copy, and once it is durable deletes the input or puts the copy back under its
// name while that name still stands for the file read, unchanged; else both stay (a copy of a
// changed file goes) and the conversion fails with 70.
void ActingSteps::close_and_retire(const RunState& s, const TicketPlan& plan,
                                   const TicketRead& ticket) {
  const Channels::StepSites steps{sites::kPutBack, sites::kInputRemoval};
  const ReadName outcome =
      runtime_.channels().close_copy(kTicketChannel, s.X, input_fate(plan), ticket.state,
                                     note(runtime_, s, plan, ticket), sites::kCopyClose, steps);
  if (outcome != ReadName::kDone) raise_failure(kNotAsReadFailure, sites::kInputChanged, s.X);
}

// The log tells of a copied ticket once its copy is durable, of one left as it is at once.
void ActingSteps::left_as_it_is(const RunState& s, const TicketPlan& plan,
                                const TicketRead& ticket) {
  if (std::function<void(bool)> told = note(runtime_, s, plan, ticket, true)) told(true);
}

}  // namespace veldrano
