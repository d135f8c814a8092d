#include "conversion/ticket_conversion.hpp"

namespace veldrano {

namespace {

constexpr int kTicket = 3;

// The converted copy while it is written: unless it was completed, it is closed without its
// waiting output and removed, so no truncated copy is left for the next stage and the input
// ticket stays as it was.
class PartialCopy {
 public:
  PartialCopy(Runtime& runtime, std::string_view name) : runtime_(runtime), name_(name) {}
  PartialCopy(const PartialCopy&) = delete;
  PartialCopy& operator=(const PartialCopy&) = delete;
  ~PartialCopy() {
    if (complete_) return;
    runtime_.channels().discard(kTicket);
    try {
      runtime_.delete_files(name_);
    } catch (const Failure&) {
      // The failure that brought us here is the one that counts.
    }
  }
  void complete() { complete_ = true; }

 private:
  Runtime& runtime_;
  std::string_view name_;
  bool complete_ = false;
};

}  // namespace

void convert_ticket(RunState& s, Runtime& runtime, AreaRewrite& rewrite) {
  BreakCheck& statement = runtime.statement();
  Channels& channels = runtime.channels();
  Console& console = runtime.console();
  statement();
  channels.close(kTicket);
  statement();
  channels.open(s.X, kTicket, kModeRead);
  while (statement(), !channels.at_end(kTicket)) {
    statement();
    s.I += 1;
    channels.read_line(kTicket, s.A.at(s.I));
  }
  statement();
  channels.close(kTicket);

  const TicketPlan plan = plan_ticket(s, rewrite, statement);
  statement();
  channels.open(plan.output, kTicket, kModeWrite);
  PartialCopy copy(runtime, plan.output);
  statement();
  console.print(">-----> Processing ", false);
  console.print(s.X, false);
  console.print(concat(concat(" <----->  as PC", right(s.X, 10)), " <------<"), true);
  for (s.K = 1; statement(), s.K <= s.I; s.K += 1) {
    const LinePlan& line = plan.lines[static_cast<std::size_t>(s.K) - 1];
    statement();
    if (line.area_line) apply_search(s, s.K, line.search);
    // GOTIT
    statement();
    if (line.dropped) continue;  // to RELEASE
    statement();
    channels.write_line(kTicket, s.A.at(s.K));
    // RELEASE
  }
  statement();
  channels.close(kTicket);
  copy.complete();

  statement();
  runtime.delete_files(s.X);
  statement();
  if (plan.put_back) runtime.rename_file(plan.output, s.X);
  if (runtime.logging()) runtime.note_ticket(ticket_event(s, plan));
}

}  // namespace veldrano
