#pragma once
// Where failures go: routed once to the recovery point after it has been armed, otherwise a stop
// report and the ending. Every way out of the run goes through the ending here.

#include <string>

#include "platform/signals.hpp"
#include "services/channels.hpp"
#include "services/console.hpp"
#include "services/failure.hpp"

namespace veldrano {

// The stop report's bytes: CR LF, message, " in line ", "200 of " or "No line number in ",
// "module VELDRANO at address ", the location, CR LF. label is the last numbered label before
// the place of the failure in program order, or 0.
std::string stop_report(int number, int label, Location location);

class Trap {
 public:
  Trap(Channels& channels, Console& console, platform::KeyboardWatcher& watcher);

  void start() { running_ = true; }
  void arm() { armed_ = true; }
  bool handling() const { return handling_; }

  // Whether a failure continues at the recovery point; when it does, the handling flag is set.
  bool route(const Failure& failure);

  // The endings; each returns the exit status for main.
  int normal_end(Site site);
  int stop(const Failure& failure, int label);
  int break_stop(Site site);

 private:
  int end(Site started_at, int label);
  void report(int number, int label, Location location);

  Channels& channels_;
  Console& console_;
  platform::KeyboardWatcher& watcher_;
  bool running_ = false;
  bool armed_ = false;
  bool handling_ = false;
  int current_failure_ = 0;
  int exit_status_ = 0;
};

}  // namespace veldrano
