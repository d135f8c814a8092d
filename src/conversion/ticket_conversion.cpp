#include "conversion/ticket_conversion.hpp"

#include "services/path_names.hpp"

namespace veldrano {

namespace {

constexpr int kTicket = 3;

// The converted copy while it is written: unless it was completed, it is closed without its
// waiting output and removed, so no truncated copy is left for the next stage and the input
// ticket stays as it was.
class PartialCopy {
 public:
  PartialCopy(Services& io, std::string_view name) : io_(io), name_(name) {}
  PartialCopy(const PartialCopy&) = delete;
  PartialCopy& operator=(const PartialCopy&) = delete;
  ~PartialCopy() {
    if (complete_) return;
    io_.channels.discard(kTicket);
    try {
      delete_files(io_.channels, io_.dos, name_);
    } catch (const Failure&) {
      // The failure that brought us here is the one that counts.
    }
  }
  void complete() { complete_ = true; }

 private:
  Services& io_;
  std::string_view name_;
  bool complete_ = false;
};

}  // namespace

void convert_ticket(RunState& s, Services& io, AreaRewrite& rewrite) {
  io.statement();
  io.channels.close(kTicket);
  io.statement();
  io.channels.open(s.X, kTicket, kModeRead);
  while (io.statement(), !io.channels.at_end(kTicket)) {
    io.statement();
    s.I += 1;
    io.channels.read_line(kTicket, s.A.at(s.I));
  }
  io.statement();
  io.channels.close(kTicket);

  const TicketPlan plan = plan_ticket(s, rewrite, io.statement);
  io.statement();
  io.channels.open(plan.output, kTicket, kModeWrite);
  PartialCopy copy(io, plan.output);
  io.statement();
  io.console.print(">-----> Processing ", false);
  io.console.print(s.X, false);
  io.console.print(concat(concat(" <----->  as PC", right(s.X, 10)), " <------<"), true);
  for (s.K = 1; io.statement(), s.K <= s.I; s.K += 1) {
    const LinePlan& line = plan.lines[static_cast<std::size_t>(s.K) - 1];
    io.statement();
    if (line.area_line) apply_search(s, s.K, line.search);
    // GOTIT
    io.statement();
    if (line.dropped) continue;  // to RELEASE
    io.statement();
    io.channels.write_line(kTicket, s.A.at(s.K));
    // RELEASE
  }
  io.statement();
  io.channels.close(kTicket);
  copy.complete();

  io.statement();
  delete_files(io.channels, io.dos, s.X);
  io.statement();
  if (plan.put_back) rename_file(io.channels, io.dos, plan.output, s.X);
}

}  // namespace veldrano
