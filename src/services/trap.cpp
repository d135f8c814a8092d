#include "services/trap.hpp"

#include <chrono>
#include <thread>

#include "platform/file_io.hpp"
#include "platform/terminal.hpp"

namespace veldrano {

namespace {

// The code used for the break stop; above the numbered failures so it is never routed.
constexpr int kBreakStop = 256;
constexpr std::string_view kModuleName = "VELDRANO";

}  // namespace

std::string stop_report(int number, int label, Location location) {
  std::string text = "\r\n";
  text += message_for(number);
  text += " in line ";
  text += label != 0 ? std::to_string(label) + " of " : "No line number in ";
  text += "module ";
  text += kModuleName;
  text += " at address ";
  text += format_location(location).view();
  text += "\r\n";
  return text;
}

Trap::Trap(Channels& channels, Console& console, platform::KeyboardWatcher& watcher)
    : channels_(channels), console_(console), watcher_(watcher) {}

bool Trap::route(const Failure& failure) {
  if (!running_ || !armed_ || handling_ || failure.number < 1 || failure.number > 255) return false;
  current_failure_ = failure.number;
  handling_ = true;
  return true;
}

int Trap::normal_end(Site site) {
  current_failure_ = 0;
  return end(site, 0);
}

int Trap::stop(const Failure& failure, int label) {
  current_failure_ = failure.number;
  report(failure.number, label, location_of(failure.site));
  return end(failure.site, label);
}

int Trap::break_stop(Site site) {
  console_.flush();
  console_.write_raw("*Break*");
  current_failure_ = kBreakStop;
  return end(site, 0);
}

void Trap::report(int number, int label, Location location) {
  exit_status_ = 255;
  console_.flush();
  console_.write_raw(stop_report(number, label, location));
}

int Trap::end(Site started_at, int label) {
  for (;;) {
    running_ = false;
    try {
      channels_.close_all(started_at);
      break;
    } catch (const Failure& failure) {
      // A failure while waiting output is written out gets a report of its own, at the place
      // that started the ending; the failing channel is closed by now, so this comes to an end.
      current_failure_ = failure.number;
      report(failure.number, label, location_of(started_at));
    }
  }
  console_.flush();
  if (current_failure_ != 0 && platform::is_terminal(0) && platform::is_terminal(1)) {
    console_.write_raw("\r\nHit any key to return to system");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    platform::wait_for_key();
    console_.write_raw("\r\n");
  }
  watcher_.remove();
  return exit_status_;
}

}  // namespace veldrano
