#include "conversion/ticket_conversion.hpp"

namespace veldrano {

namespace {

constexpr int kTicket = 3;

// The converted copy while it is written: when the conversion leaves before the close published
// it, the copy is thrown away with its channel, so no truncated copy is left for the next stage
// and the input ticket stays as it was.
class PartialCopy {
 public:
  explicit PartialCopy(Channels& channels) : channels_(channels) {}
  PartialCopy(const PartialCopy&) = delete;
  PartialCopy& operator=(const PartialCopy&) = delete;
  ~PartialCopy() { channels_.discard(kTicket); }

 private:
  Channels& channels_;
};

// Closes the copy, and once it is durable deletes the input or puts the copy back under its
// name while that name still stands for the file read, unchanged; else both stay (a copy of a
// changed file goes) and the conversion fails with 70. Each step keeps its place of old.
void close_and_retire(RunState& s, Runtime& runtime, const TicketPlan& plan,
                      const platform::FileState& read, Site site = Site::current()) {
  const Site put_back = Site::current();  // place in the stop report (the steps' own lines)
  const Site removal = Site::current();
  const ReadName outcome = runtime.channels().close_copy(
      kTicket, s.X, input_fate(plan), read, note(runtime, s, plan), site, {put_back, removal});
  if (outcome != ReadName::kDone) raise_failure(err::kPermissionDenied, Site::current(), s.X);
}

// Whether the copy the plan writes holds exactly these bytes; its size is compared first.
bool writes_these_bytes(const TicketPlan& plan, std::string_view bytes) {
  if (plan.fails()) return false;
  std::size_t size = 0;
  for (std::size_t k = 0; k < plan.lines.size(); ++k) {
    if (!plan.lines[k].dropped) size += plan.text[k].size() + 2;
  }
  if (size != bytes.size()) return false;
  for (std::size_t k = 0; k < plan.lines.size(); ++k) {
    if (plan.lines[k].dropped) continue;
    const std::string_view line = plan.text[k];
    if (!bytes.starts_with(line) || bytes.substr(line.size(), 2) != "\r\n") return false;
    bytes.remove_prefix(line.size() + 2);
  }
  return bytes.empty();
}

}  // namespace

void convert_ticket(RunState& s, Runtime& runtime, AreaRewrite& rewrite) {
  BreakCheck& statement = runtime.statement();
  Channels& channels = runtime.channels();
  Console& console = runtime.console();
  statement();
  channels.close(kTicket);
  statement();
  channels.open(s.X, kTicket, kModeRead, Buffering::kWhole);
  const platform::FileState read = channels.read_state(kTicket);
  // I starts from 0 and K from 1, each stepped by 1: they hold whole numbers, which name their
  // entries directly.
  int lines = static_cast<int>(s.I);
  while (statement(), !channels.at_end(kTicket)) {
    statement();
    s.I = static_cast<Counter>(++lines);
    channels.read_line(kTicket, s.A.entry(lines, s.X));  // more than 400: a 9 on the ticket
  }
  const std::optional<std::string> input = channels.take_whole_file(kTicket);
  statement();
  channels.close(kTicket);

  const TicketPlan plan = plan_ticket(s, rewrite, statement);
  // A ticket put back as it already is stays as it is, where every step would succeed: it is
  // announced and planned as any other, but nothing is written, published or renamed.
  const bool in_place = plan.put_back && input && writes_these_bytes(plan, *input) &&
                        runtime.could_put_back(plan.output, s.X, read, input->size());
  statement();
  if (!in_place) channels.open_copy(plan.output, kTicket, read);
  PartialCopy copy(channels);
  statement();
  console.print(">-----> Processing ", false);
  console.print(s.X, false);
  console.print(concat(concat(" <----->  as PC", right(s.X, 10)), " <------<"), true);
  for (int k = 1; s.K = static_cast<Counter>(k), statement(), k <= lines; ++k) {
    const LinePlan& line = plan.lines[static_cast<std::size_t>(k) - 1];
    statement();
    if (line.area_line) apply_search(s, s.K, line.search);
    // GOTIT
    statement();
    if (line.dropped) continue;  // to RELEASE
    statement();
    if (!in_place) channels.write_line(kTicket, s.A.entry(k));
    // RELEASE
  }
  statement();
  // A copy under the input's own name would be deleted as the input.
  if (full_name(plan.output).path == full_name(s.X).path)
    raise_failure(err::kFileAlreadyExists, Site::current(), plan.output);
  if (!in_place) close_and_retire(s, runtime, plan, read);
  // The log tells of a copied ticket once its copy is durable, of one left as it is at once.
  if (in_place && runtime.logging()) runtime.note_ticket(ticket_event(s, plan));
}

platform::InputFate input_fate(const TicketPlan& plan) {
  return plan.put_back ? platform::InputFate::kPutBack : platform::InputFate::kDelete;
}

std::function<void(bool)> note(Runtime& runtime, const RunState& s, const TicketPlan& plan) {
  return runtime.logging() ? runtime.ticket_note(ticket_event(s, plan)) : nullptr;
}

}  // namespace veldrano
