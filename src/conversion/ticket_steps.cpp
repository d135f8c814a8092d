#include "conversion/ticket_steps.hpp"

#include "conversion/raw_bytes.hpp"
#include "conversion/sites.hpp"
#include "services/directory_survey.hpp"
#include "services/reading_rules.hpp"

namespace veldrano {

platform::InputFate input_fate(const TicketPlan& plan) {
  return plan.put_back ? platform::InputFate::kPutBack : platform::InputFate::kDelete;
}

std::string copy_bytes(const TicketPlan& plan) {
  std::string bytes;
  for (std::size_t k = 0; k < plan.lines.size(); ++k) {
    if (!plan.lines[k].dropped) bytes.append(plan.text[k]).append("\r\n");
  }
  return bytes;
}

// The size is compared first: most tickets differ from their copies in it.
bool writes_these_bytes(const TicketPlan& plan, std::string_view bytes) {
  // A failed plan's lines end early, so a match would cover only part of the ticket.
  if (plan.fails()) return false;
  std::size_t size = 0;
  for (std::size_t k = 0; k < plan.lines.size(); ++k) {
    // The 2 is the CR LF after each kept line: "ab" alone needs 4 bytes.
    if (!plan.lines[k].dropped) size += plan.text[k].size() + 2;
  }
  if (size != bytes.size()) return false;
  for (std::size_t k = 0; k < plan.lines.size(); ++k) {
    if (plan.lines[k].dropped) continue;
    const std::string_view line = plan.text[k];
    // The prefix test must come first: it ensures that bytes is at least as long as the line,
    // without which substr could throw.
    if (!bytes.starts_with(line) || bytes.substr(line.size(), 2) != "\r\n") return false;
    bytes.remove_prefix(line.size() + 2);
  }
  return bytes.empty();
}

bool copies_onto_input(const RunState& s, const TicketPlan& plan) {
  return full_name(plan.output, sites::kCopyFullName).path ==
         full_name(s.X, sites::kInputFullName).path;
}

Channels::CopyChecks check_steps(Channels& channels, const RunState& s, const TicketPlan& plan,
                                 const TicketRead& ticket, std::string_view bytes) {
  return channels.check_copy(plan.output, s.X, input_fate(plan), ticket.state, bytes);
}

bool left_as_it_is(Channels& channels, const RunState& s, const TicketPlan& plan,
                   const TicketRead& ticket) {
  if (!plan.put_back || !ticket.bytes || !writes_these_bytes(plan, *ticket.bytes)) return false;
  // A file of the same bytes under the copy's name would go with the put-back: the run is needed.
  const Channels::CopyChecks checks = check_steps(channels, s, plan, ticket, *ticket.bytes);
  return checks.first().failure == 0 && !checks.replaces;
}

std::function<void(bool)> note(Runtime& runtime, const RunState& s, const TicketPlan& plan,
                               const TicketRead& ticket, bool unchanged) {
  if (!runtime.logging()) return nullptr;
  TicketEvent event = ticket_event(s, plan);
  event.unchanged = unchanged;
  if (ticket.real != s.X) event.real = ticket.real;
  if (std::optional<RawBytes> raw = ticket_facts(runtime, s, ticket))
    event.silent_changes = silent_changes(*raw);
  return runtime.ticket_note(event);
}

namespace {

// Hands take the bytes of ticket X the run read: all at once when they came in one read (no 0x1A
// among them), else the file in pieces until take says stop. The file's size, or none.
std::optional<std::size_t> read_ticket_bytes(Runtime& runtime, const RunState& s,
                                             const TicketRead& ticket,
                                             const std::function<bool(std::string_view)>& take) {
  if (!ticket.bytes) return read_in_pieces(runtime.dos(), s.X, take);
  take(*ticket.bytes);
  return ticket.bytes->size();
}

}  // namespace

std::optional<RawBytes> ticket_facts(Runtime& runtime, const RunState& s,
                                     const TicketRead& ticket) {
  RawByteScan scan;
  const std::optional<std::size_t> size = read_ticket_bytes(
      runtime, s, ticket, [&](std::string_view piece) { return scan.add(piece); });
  if (!size) return std::nullopt;
  return scan.finish(*size);
}

std::optional<Digest> ticket_digest(Runtime& runtime, const RunState& s, const TicketRead& ticket) {
  Sha256 hash;
  const auto read = read_ticket_bytes(runtime, s, ticket, [&](std::string_view piece) {
    const std::size_t end = piece.find(static_cast<char>(reading::kEndOfData));
    hash.add(piece.substr(0, end));
    return end == std::string_view::npos;
  });
  if (!read) return std::nullopt;
  return hash.finish();
}

}  // namespace veldrano
