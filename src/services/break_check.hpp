#pragma once
// The break check that begins every statement of the run: one atomic load when nothing is
// pending; otherwise it takes the recorded requests, stands still while paused (the copies
// waiting in the group made durable first), and throws BreakStop when a break has been requested.

#include "platform/signals.hpp"
#include "services/console.hpp"
#include "services/failure.hpp"

namespace veldrano {

class GroupCommit;
class RunLog;

// Thrown by the break check; the ending then ends the run with the break stop.
struct BreakStop : Raised {};

class BreakCheck {
 public:
  // console is the one whose printer echo a request flips, commits the group a pause commits,
  // log the one told of a pause and its resume; none for the read-only helpers.
  explicit BreakCheck(Console* console, GroupCommit* commits = nullptr, RunLog* log = nullptr)
      : console_(console), commits_(commits), log_(log) {}

  void operator()(Site site) {
    if (platform::request_pending()) [[unlikely]] {
      take_requests(site);
    }
  }

 private:
  void take_requests(Site site);

  Console* console_;
  GroupCommit* commits_;
  RunLog* log_;
  bool break_requested_ = false;
  bool paused_ = false;
};

}  // namespace veldrano
