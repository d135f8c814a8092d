#include "services/break_check.hpp"

#include "platform/signals.hpp"
#include "platform/terminal.hpp"
#include "services/group_commit.hpp"
#include "services/run_log.hpp"

namespace veldrano {

void BreakCheck::take_requests(Site site) {
  bool told_pause = false;
  for (;;) {
    for (auto request = platform::take_request(); request != platform::Request::kNone;
         request = platform::take_request()) {
      switch (request) {
        case platform::Request::kBreak:
          break_requested_ = true;
          paused_ = false;
          break;
        case platform::Request::kPause:
          paused_ = !paused_;
          break;
        case platform::Request::kPrinterEcho:
          if (console_) console_->toggle_printer_echo();
          break;
        case platform::Request::kNone:
          break;
      }
      platform::set_paused(paused_);
    }
    if (!paused_) break;
    if (log_ && !told_pause) log_->paused();
    told_pause = true;
    if (commits_) commits_->commit_waiting(site);
    platform::wait_for_request();
  }
  if (log_ && told_pause) log_->resumed();
  if (break_requested_) {
    break_requested_ = false;
    platform::discard_typed_ahead();
    throw BreakStop{{kBreakStopCode, site}};
  }
}

}  // namespace veldrano
