#pragma once
// A ticket's file steps, as the run takes them: open the input and read it into A, open the copy
// under the plan's name, publish it there, then delete the input or put the copy back onto it.
// The run carries them out (convert_ticket); their dry checks, made on the checks the steps
// themselves make, tell --explain what each would meet now and leave a ticket that would be put
// back as it already is as it is.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "conversion/raw_bytes.hpp"
#include "conversion/run_state.hpp"
#include "conversion/ticket_conversion.hpp"
#include "conversion/ticket_plan.hpp"
#include "services/channels.hpp"

namespace veldrano {

// What becomes of the input of a planned ticket once its copy is durable.
platform::InputFate input_fate(const TicketPlan& plan);

// The bytes of the copy the plan writes; whether they are these bytes.
std::string copy_bytes(const TicketPlan& plan);
bool writes_these_bytes(const TicketPlan& plan, std::string_view bytes);

// Whether the copy's name is the input's own, under which it would be deleted as the input (the
// run fails with 58); for a plan whose copy's name passes the name rules.
bool copies_onto_input(const RunState& s, const TicketPlan& plan);

// The dry checks of a planned ticket's steps after the reading: the failure the copy's open, its
// close and its input's delete or put-back would each raise now, for a copy of these bytes.
Channels::CopyChecks check_steps(Channels& channels, const RunState& s, const TicketPlan& plan,
                                 const TicketRead& ticket, std::string_view bytes);

// What the log is told at the commit of a planned ticket's copy (or at once, for one left
// unchanged), with what the reading of the ticket passed over in silence and its name on disk;
// nothing without a log.
std::function<void(bool)> note(Runtime& runtime, const RunState& s, const TicketPlan& plan,
                               const TicketRead& ticket, bool unchanged = false);

// What the bytes of ticket X hold that the reading passes over, and the digest of the bytes the
// run reads (those before its first 0x1A). Each comes from the bytes the run read in one read,
// else from one pass over the file in fixed memory that stops where the run stopped, at its
// first 0x1A; none when it cannot be read.
std::optional<RawBytes> ticket_facts(Runtime& runtime, const RunState& s, const TicketRead& ticket);
std::optional<Digest> ticket_digest(Runtime& runtime, const RunState& s, const TicketRead& ticket);

// Whether a ticket that is put back already is its own copy and every step would pass: the run
// then leaves it as it is.
bool left_as_it_is(Channels& channels, const RunState& s, const TicketPlan& plan,
                   const TicketRead& ticket);

}  // namespace veldrano
