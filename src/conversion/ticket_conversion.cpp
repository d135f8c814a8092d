#include "conversion/ticket_conversion.hpp"

#include "conversion/sites.hpp"
#include "conversion/ticket_steps.hpp"

namespace veldrano {

namespace {

constexpr int kTicket = 3;
// The converted copy while it is written: a conversion that leaves before the close published
// it throws the copy away with its channel, so no truncated copy is left and the input stays.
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
void close_and_retire(RunState& s, Runtime& runtime, const TicketPlan& plan, const TicketRead& read,
                      Site site) {
  const Site put_back = sites::kPutBack;  // place in the stop report (the steps' own lines)
  const Channels::StepSites steps{put_back, sites::kInputRemoval};
  const ReadName outcome = runtime.channels().close_copy(kTicket, s.X, input_fate(plan), read.state,
                                                         note(runtime, s, plan, read), site, steps);
  if (outcome != ReadName::kDone) raise_failure(err::kPermissionDenied, sites::kInputChanged, s.X);
}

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
  channels.close(kTicket, sites::kTicketClose);
  statement(sites::kTicketOpenStatement);
  channels.open(s.X, kTicket, kModeRead, Buffering::kWhole, sites::kTicketOpen);
  ticket.state = channels.read_state(kTicket, sites::kTicketReadState);
  ticket.real = channels.real_name(kTicket, sites::kTicketRealName);
  // I starts from 0 and K from 1, each stepped by 1: whole numbers, naming their entries.
  int& lines = ticket.lines = static_cast<int>(s.I);
  while (statement(sites::kTicketLoopTest), !channels.at_end(kTicket, sites::kTicketAtEnd)) {
    statement(sites::kTicketLineStatement);
    s.I = static_cast<Counter>(++lines);
    channels.read_line(kTicket, s.A.entry(lines, s.X, sites::kTicketLineEntry),
                       sites::kTicketReadLine);  // more than 400: a 9 on the ticket
  }
  ticket.bytes = channels.take_whole_file(kTicket, sites::kTicketWholeFile);
  statement(sites::kTicketEndStatement);
  channels.close(kTicket, sites::kTicketEndClose);
  return ticket;
}

// The read ticket planned, announced, written and closed; its input goes once the copy is durable.
void convert_ticket(RunState& s, Runtime& runtime, AreaRewrite& rewrite, const TicketRead& ticket) {
  const PlannedTicket planned = plan_steps(s, rewrite, runtime, ticket);
  runtime.statement()(sites::kCopyOpenStatement);
  if (!planned.in_place)
    runtime.channels().open_copy(planned.plan.output, kTicket, ticket.state, sites::kCopyOpen);
  PartialCopy copy(runtime.channels());
  runtime.statement()(sites::kAnnounceStatement);
  runtime.console().print(">-----> Processing ", false, sites::kAnnounceStart);
  runtime.console().print(s.X, false, sites::kAnnounceTicket);
  runtime.console().print(concat(concat(" <----->  as PC", right(s.X, 10, sites::kAnnounceCopyName),
                                        sites::kAnnounceCopyText),
                                 " <------<", sites::kAnnounceEndText),
                          true, sites::kAnnounceEnd);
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
      runtime.channels().write_line(kTicket, s.A.entry(k, sites::kWriteLineEntry),
                                    sites::kWriteLine);
    // RELEASE
  }
  runtime.statement()(sites::kCopyCloseStatement);
  // A copy under the input's own name would be deleted as the input.
  if (copies_onto_input(s, planned.plan))
    raise_failure(err::kFileAlreadyExists, sites::kCopyOntoInput, planned.plan.output);
  if (!planned.in_place) close_and_retire(s, runtime, planned.plan, ticket, sites::kCopyClose);
  // The log tells of a copied ticket once its copy is durable, of one left as it is at once.
  if (planned.in_place) {
    if (std::function<void(bool)> told = note(runtime, s, planned.plan, ticket, true)) told(true);
  }
}

// Whether a failure on ticket X is one that no later run heals: the ticket itself cannot be
// read (more than 400 lines, a line too long, a read refused or failing) or cannot be deleted or
// replaced (read-only). A taken PC name, a changed ticket or a full disk heal by themselves.
bool lasts(const Failure& failure, const RunState& s) {
  const std::string_view file = failure.file.view();
  if (file != s.X && file != full_name(s.X, sites::kLastingName).path) return false;
  switch (failure.number) {
    case err::kIllegalFunctionCall:
    case err::kSubscriptOutOfRange:
    case err::kDeviceIoError:
    case err::kDiskMediaError:
    case err::kPathFileAccessError:
      return true;
  }
  return false;
}

namespace {

// The DOS name the view knows the listed ticket by.
std::string_view dos_name(const FullName& name) {
  const std::string_view path = name.path;
  return path.substr(path.find_last_of('\\') + 1);
}

}  // namespace

void convert_listed_ticket(RunState& s, Runtime& runtime, AreaRewrite& rewrite) {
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
    convert_ticket(s, runtime, rewrite, ticket);
    if (digest) {
      const FullName name = full_name(s.X, sites::kRememberedName);
      runtime.commits().remember_last(
          dos_name(name), {*digest, std::string(s.X), carried_file(s, ticket.lines), {}});
    }
  } catch (const Failure& failure) {
    if (runtime.sets_aside() && lasts(failure, s)) runtime.set_aside(s.X, failure);
    throw;
  }
}

}  // namespace veldrano
