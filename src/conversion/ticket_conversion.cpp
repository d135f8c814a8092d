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

  statement();
  const String output = concat("PC", right(s.X, 10));
  channels.open(output, kTicket, kModeWrite);
  PartialCopy copy(runtime, output);
  statement();
  console.print(">-----> Processing ", false);
  console.print(s.X, false);
  console.print(concat(concat(" <----->  as PC", right(s.X, 10)), " <------<"), true);
  for (s.K = 1; statement(), s.K <= s.I; s.K += 1) {
    statement();
    if (s.A.at(s.K) == kAreaLine) rewrite.run(s, statement, s.K);
    // GOTIT
    statement();
    if (upper(left(s.A.at(s.K), 7)) == kDroppedPrefix) continue;  // to RELEASE
    statement();
    channels.write_line(kTicket, s.A.at(s.K));
    // RELEASE
  }
  statement();
  channels.close(kTicket);
  copy.complete();

  statement();
  runtime.delete_files(s.X);
  // Only this ticket's own line 2 decides: a ticket of fewer than two lines is never put back.
  statement();
  if (s.I >= 2 && s.A.at(2) == kAreaLine) runtime.rename_file(output, s.X);
}

}  // namespace veldrano
