#include "services/break_check.hpp"

namespace veldrano {

void BreakCheck::take_requests(Site site) {
  for (;;) {
    for (auto request = watcher_.take(); request != platform::Request::kNone;
         request = watcher_.take()) {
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
      watcher_.set_paused(paused_);
    }
    if (!paused_) break;
    watcher_.wait();
  }
  if (break_requested_) {
    break_requested_ = false;
    throw BreakStop{site};
  }
}

}  // namespace veldrano
