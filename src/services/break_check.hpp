#pragma once
// The break check that begins every statement of the run: one atomic load when nothing is
// pending; otherwise it takes the recorded requests, stands still while paused, and throws
// BreakStop when a break has been requested.

#include "platform/signals.hpp"
#include "services/console.hpp"
#include "services/failure.hpp"

namespace veldrano {

// Thrown by the break check; the run sequence ends the run with the break stop.
struct BreakStop {
  Site site;
};

class BreakCheck {
 public:
  // console is the one whose printer echo a request flips; none for the read-only helpers.
  BreakCheck(platform::KeyboardWatcher& watcher, Console* console)
      : watcher_(watcher), console_(console) {}

  void operator()(Site site = Site::current()) {
    if (platform::g_request_pending.load(std::memory_order_acquire)) [[unlikely]] {
      take_requests(site);
    }
  }

 private:
  void take_requests(Site site);

  platform::KeyboardWatcher& watcher_;
  Console* console_;
  bool break_requested_ = false;
  bool paused_ = false;
};

}  // namespace veldrano
