#pragma once
// The keyboard watcher's Linux form: signals stand for the keys. SIGINT, SIGTERM and SIGHUP are
// a break request (a pause request while paused); SIGUSR2 is a pause request; SIGCONT while
// paused is a pause request; SIGUSR1 is a printer-echo request. Handlers only record requests in
// a lock-free ring; the program's thread takes them. SIGXFSZ and SIGPIPE are ignored, so a
// file-size limit or a closed pipe is a failed write, not a killed process.

#include <atomic>

namespace veldrano::platform {

enum class Request : unsigned char { kNone, kBreak, kPause, kPrinterEcho };

// Set by a handler that records a request, cleared once all are taken.
extern std::atomic<bool> g_request_pending;

// Whether a handler has recorded a request not yet taken: one atomic load, no system call.
inline bool request_pending() {
  return g_request_pending.load(std::memory_order_acquire);
}
// Whether a break request has been recorded, taken or not: the run is ending.
bool break_requested();
// The oldest request not yet taken, or kNone.
Request take_request();
// Tells the handlers whether the run stands still (a break request then only ends the pause).
void set_paused(bool paused);
// Blocks until a request has been recorded (returns at once when one is waiting).
void wait_for_request();

// The handlers, in place for the watcher's lifetime.
class KeyboardWatcher {
 public:
  // Installs the handlers and keeps the previous dispositions; a signal ignored at the start (as
  // nohup or a supervisor leaves it) stays ignored.
  KeyboardWatcher();
  ~KeyboardWatcher();  // puts them back
  KeyboardWatcher(const KeyboardWatcher&) = delete;
  KeyboardWatcher& operator=(const KeyboardWatcher&) = delete;

  // The ending's last step: the watched signals are blocked for the rest of the process, so that
  // one that comes now finds only the end state and exit status, and the previous dispositions
  // are put back.
  void remove();
};

}  // namespace veldrano::platform
