#pragma once
// Where failures go: routed once to the recovery point after it has been armed, otherwise a stop
// report and the ending. Every way out of every mode goes through the ending here.

#include <string>

#include "services/channels.hpp"
#include "services/console.hpp"
#include "services/failure.hpp"

namespace veldrano {

// The stop report's bytes: CR LF, message, " in line ", "200 of " or "No line number in ",
// "module VELDRANO at address ", the location, CR LF. label is the last numbered label before
// the place of the failure in program order, or 0.
std::string stop_report(int number, int label, Site site);

class Trap {
 public:
  // Where the run stands for the routing: before the arming, armed, or handling the one failure
  // that was routed.
  enum class Phase { kStarting, kArmed, kHandling };

  // A read-only helper's trap ends a break with status 2 (its answer is incomplete) and never
  // asks for a key; the run's ends a break with status 0 and asks when both standard streams
  // are terminals.
  Trap(Channels& channels, GroupCommit& commits, Console& console, bool read_only);

  void start() { running_ = true; }
  void arm() { phase_ = Phase::kArmed; }
  // Label 200: the run's closing statements begin, and a failure that is not routed from here
  // on reports "line 200 of". Routing the run back to the recovery point leaves them again.
  void enter_closing() { closing_ = true; }

  // Whether a failure continues at the recovery point; when it does, the run is handling it.
  bool route(const Failure& failure);

  // The endings; each returns the exit status. The normal end ends with the given status (a
  // helper's answer; 0 for the run); a raised stop ends with a stop report for a numbered
  // failure and with "*Break*" for the break stop.
  int normal_end(int status, Site site);
  int end(const Raised& raised);

 private:
  int end_from(Site started_at);
  void report(int number, Site site);
  int label() const { return closing_ ? 200 : 0; }

  Channels& channels_;
  GroupCommit& commits_;
  Console& console_;
  const bool read_only_;
  Phase phase_ = Phase::kStarting;
  bool running_ = false;
  bool closing_ = false;
  int current_failure_ = 0;
  int exit_status_ = 0;
};

}  // namespace veldrano
