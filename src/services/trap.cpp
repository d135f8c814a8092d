#include "services/trap.hpp"

#include <chrono>
#include <thread>

#include "platform/terminal.hpp"

namespace veldrano {

namespace {

constexpr std::string_view kModuleName = "VELDRANO";
constexpr int kHelperBreakStatus = 2;

}  // namespace

std::string stop_report(int number, int label, Site site) {
  std::string text = "\r\n";
  text += message_for(number);
  text += " in line ";
  text += label != 0 ? std::to_string(label) + " of " : "No line number in ";
  text += "module ";
  text += kModuleName;
  text += " at address ";
  text += format_location(site).view();
  text += "\r\n";
  return text;
}

Trap::Trap(Channels& channels, GroupCommit& commits, Console& console, bool read_only)
    : channels_(channels), commits_(commits), console_(console), read_only_(read_only) {}

bool Trap::route(const Failure& failure) {
  if (!running_ || phase_ != Phase::kArmed || !failure.numbered()) return false;
  // The recovery point walks the listing again: the copies waiting are made durable first.
  commits_.commit_waiting(failure.site);
  current_failure_ = failure.number;
  phase_ = Phase::kHandling;
  closing_ = false;  // the run goes on at the recovery point, before label 200
  return true;
}

int Trap::normal_end(int status, Site site) {
  current_failure_ = 0;
  exit_status_ = status;
  return end_from(site);
}

int Trap::end(const Raised& raised) {
  current_failure_ = raised.number;
  if (raised.numbered()) {
    report(raised.number, raised.site);
  } else {
    console_.write_raw("*Break*");
    if (read_only_) exit_status_ = kHelperBreakStatus;
  }
  return end_from(raised.site);
}

void Trap::report(int number, Site site) {
  exit_status_ = 255;
  console_.write_raw(stop_report(number, label(), site));
}

int Trap::end_from(Site started_at) {
  for (;;) {
    running_ = false;
    try {
      channels_.close_all(started_at);
      break;
    } catch (const Failure& failure) {
      // A failure while waiting output is written out gets a report of its own, at the place
      // that started the ending; the failing channel is closed by now, so this comes to an end.
      current_failure_ = failure.number;
      report(failure.number, started_at);
    }
  }
  console_.flush();
  if (current_failure_ != 0 && !read_only_ && platform::is_terminal(0) &&
      platform::is_terminal(1)) {
    console_.write_raw("\r\nHit any key to return to system");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    platform::wait_for_key();
    console_.write_raw("\r\n");
  }
  return exit_status_;
}

}  // namespace veldrano
