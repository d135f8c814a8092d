#include "conversion/ticket_conversion.hpp"

#include "conversion/run_steps.hpp"
#include "conversion/sites.hpp"
#include "conversion/ticket_steps.hpp"

namespace veldrano {
namespace {

// The converted copy while it is written: a conversion that leaves before the close published
// it throws the copy away with its channel, so no truncated copy is left and the input stays.
class PartialCopy {
 public:
  explicit PartialCopy(Channels& channels) : channels_(channels) {}
  PartialCopy(const PartialCopy&) = delete;
  PartialCopy& operator=(const PartialCopy&) = delete;
  ~PartialCopy() { channels_.discard(kTicketChannel); }

 private:
  Channels& channels_;
};

// A ticket planned, and whether the run leaves it as it is: a ticket put back as it already is,
// where every step would pass, is announced and planned as any other, but nothing is written,
// published or renamed. The plan views A, so it is made once the ticket is read.
struct PlannedTicket {
  TicketPlan plan;
  bool in_place = false;
};

PlannedTicket plan_steps(RunState& s, AreaRewrite& rewrite, Runtime& runtime,
                         const TicketRead& ticket) {
  PlannedTicket planned{plan_ticket(s, rewrite, runtime.statement())};
  planned.in_place = left_as_it_is(runtime.channels(), s, planned.plan, ticket);
  return planned;
}

}  // namespace

// The steps keep the places in the stop report that they always had: the lines of the calls
// that can fail are part of what the run reports.
TicketRead read_ticket(RunState& s, Runtime& runtime) {
  BreakCheck& statement = runtime.statement();
  Channels& channels = runtime.channels();
  TicketRead ticket;
  statement(sites::kTicketCloseStatement);
  channels.close(kTicketChannel, sites::kTicketClose);
  statement(sites::kTicketOpenStatement);
  channels.open(s.X, kTicketChannel, kModeRead, Buffering::kWhole, sites::kTicketOpen);
  ticket.state = channels.read_state(kTicketChannel, sites::kTicketReadState);
  ticket.real = channels.real_name(kTicketChannel, sites::kTicketRealName);
  // I starts from 0 and K from 1, each stepped by 1: whole numbers, naming their entries.
  int& lines = ticket.lines = static_cast<int>(s.I);
  while (statement(sites::kTicketLoopTest), !channels.at_end(kTicketChannel, sites::kTicketAtEnd)) {
    statement(sites::kTicketLineStatement);
    s.I = static_cast<Counter>(++lines);
    channels.read_line(kTicketChannel, s.A.entry(lines, s.X, sites::kTicketLineEntry),
                       sites::kTicketReadLine);  // more than 400: a 9 on the ticket
  }
  ticket.bytes = channels.take_whole_file(kTicketChannel, sites::kTicketWholeFile);
  statement(sites::kTicketEndStatement);
  channels.close(kTicketChannel, sites::kTicketEndClose);
  return ticket;
}

namespace {

// The read ticket planned, announced, written and closed; its input goes once the copy is durable.
void convert_ticket(RunState& s, Runtime& runtime, AreaRewrite& rewrite, const TicketRead& ticket,
                    RunSteps& steps) {
  const PlannedTicket planned = plan_steps(s, rewrite, runtime, ticket);
  steps.planned(s, planned.plan, ticket);
  runtime.statement()(sites::kCopyOpenStatement);
  if (!planned.in_place) steps.open_copy(s, planned.plan, ticket, sites::kCopyOpen);
  PartialCopy copy(runtime.channels());
  runtime.statement()(sites::kAnnounceStatement);
  steps.announce(s);
  for (int k = 1;
       s.K = static_cast<Counter>(k), runtime.statement()(sites::kLineLoopTest), k <= ticket.lines;
       ++k) {
    const LinePlan& line = planned.plan.lines[static_cast<std::size_t>(k) - 1];
    runtime.statement()(sites::kLineStatement);
    if (line.area_line) apply_search(s, s.K, line.search);
    // GOTIT
    runtime.statement()(sites::kGotItStatement);
    if (line.dropped) continue;  // to RELEASE
    runtime.statement()(sites::kWriteStatement);
    if (!planned.in_place)
      steps.write_line(s.A.entry(k, sites::kWriteLineEntry), sites::kWriteLine);
    // RELEASE
  }
  runtime.statement()(sites::kCopyCloseStatement);
  // A copy under the input's own name would be deleted as the input.
  if (copies_onto_input(s, planned.plan))
    raise_failure(err::kFileAlreadyExists, sites::kCopyOntoInput, planned.plan.output);
  if (planned.in_place) {
    steps.left_as_it_is(s, planned.plan, ticket);
  } else {
    steps.close_and_retire(s, planned.plan, ticket);
  }
}

}  // namespace

// Whether a failure on ticket X is one that no later run heals: one of kLastingFailures, raised
// on the ticket itself (a failure names it by its DOS name, or by the full path name of its
// channel).
bool lasts(const Failure& failure, const RunState& s) {
  const std::string_view file = failure.file.view();
  if (file != s.X && file != full_name(s.X, sites::kLastingName).path) return false;
  return never_heals(failure.number);
}

constexpr std::array<LastingFailure, 5> kLastingFailures = {{
    {err::kPathFileAccessError, "read-only"},
    {err::kSubscriptOutOfRange, "more than 400 lines"},
    {err::kIllegalFunctionCall, "a line over 32,766 bytes"},
    {err::kDeviceIoError, "unreadable"},
    {err::kDiskMediaError, "unreadable"},
}};

namespace {

// The DOS name the view knows the listed ticket by.
std::string_view dos_name(const FullName& name) {
  const std::string_view path = name.path;
  return path.substr(path.find_last_of('\\') + 1);
}

}  // namespace

void convert_listed_ticket(RunState& s, Runtime& runtime, AreaRewrite& rewrite, RunSteps& steps) {
  try {
    const TicketRead ticket = read_ticket(s, runtime);
    std::optional<platform::Digest> digest;
    if (runtime.commits().remembers()) digest = ticket_digest(runtime, s, ticket);
    // A ticket of the bytes of one handed on before is not converted again.
    if (digest) {
      if (const auto original = runtime.commits().handed_on(*digest, sites::kDuplicateLookup)) {
        runtime.drop_duplicate(s.X, ticket.state, *original);
        return;
      }
    }
    convert_ticket(s, runtime, rewrite, ticket, steps);
    if (digest) {
      const FullName name = full_name(s.X, sites::kRememberedName);
      runtime.commits().remember_last(
          dos_name(name), {*digest, std::string(s.X), carried_file(s, ticket.lines), {}});
    }
  } catch (const Failure& failure) {
    steps.failed(s, failure);
    if (runtime.sets_aside() && lasts(failure, s)) runtime.set_aside(s.X, failure);
    throw;
  }
}

}  // namespace veldrano
