#include "platform/signals.hpp"

#include <signal.h>

#include <array>

namespace veldrano::platform {

std::atomic<bool> g_request_pending{false};

namespace {

constexpr std::array<int, 6> kWatched{SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGCONT};

// Single producer (handlers never nest: each blocks all watched signals while it runs), single
// consumer (the program's thread).
constexpr unsigned kRingSize = 64;
std::array<std::atomic<Request>, kRingSize> g_ring{};
std::atomic<unsigned> g_head{0};  // next slot to write
std::atomic<unsigned> g_tail{0};  // next slot to read
std::atomic<bool> g_paused{false};
// Set for good by the first break request: a break ends the run.
std::atomic<bool> g_break_requested{false};

// Saved once for the whole process, so only one watcher may be live: a second would save on_signal
// as the previous handler.
std::array<struct sigaction, kWatched.size()> g_previous{};
struct sigaction g_previous_xfsz {};
struct sigaction g_previous_pipe {};
bool g_installed = false;

// Head and tail count on without wrapping at the ring size, and their difference is the number
// waiting. With head 70 and tail 6 the ring is full and the request is dropped; with tail 7 it
// goes to slot 6. The slot is written before head is released, so a taker that sees the new head
// also sees the request.
void record(Request request) {
  unsigned head = g_head.load(std::memory_order_relaxed);
  if (head - g_tail.load(std::memory_order_acquire) < kRingSize) {
    g_ring[head % kRingSize].store(request, std::memory_order_relaxed);
    g_head.store(head + 1, std::memory_order_release);
  }
  g_request_pending.store(true, std::memory_order_release);
}

void on_signal(int signal_number) {
  bool paused = g_paused.load(std::memory_order_relaxed);
  switch (signal_number) {
    case SIGINT:
    case SIGTERM:
    case SIGHUP:
      // Kept outside the ring, so a break is remembered even when its request finds the ring full.
      if (!paused) g_break_requested.store(true, std::memory_order_relaxed);
      record(paused ? Request::kPause : Request::kBreak);
      break;
    case SIGUSR2:
      record(Request::kPause);
      break;
    case SIGCONT:
      if (paused) record(Request::kPause);
      break;
    case SIGUSR1:
      record(Request::kPrinterEcho);
      break;
  }
}

sigset_t watched_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kWatched) sigaddset(&set, s);
  return set;
}

}  // namespace

KeyboardWatcher::KeyboardWatcher() {
  struct sigaction action {};
  action.sa_handler = on_signal;
  action.sa_mask = watched_set();
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < kWatched.size(); ++i) {
    sigaction(kWatched[i], nullptr, &g_previous[i]);
    if (g_previous[i].sa_handler != SIG_IGN) sigaction(kWatched[i], &action, nullptr);
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &g_previous_xfsz);
  sigaction(SIGPIPE, &ignore, &g_previous_pipe);
  g_installed = true;
}

KeyboardWatcher::~KeyboardWatcher() {
  remove();
}

void KeyboardWatcher::remove() {
  if (!g_installed) return;
  const sigset_t watched = watched_set();
  sigprocmask(SIG_BLOCK, &watched, nullptr);
  for (std::size_t i = 0; i < kWatched.size(); ++i) sigaction(kWatched[i], &g_previous[i], nullptr);
  sigaction(SIGXFSZ, &g_previous_xfsz, nullptr);
  sigaction(SIGPIPE, &g_previous_pipe, nullptr);
  g_installed = false;
}

bool break_requested() {
  return g_break_requested.load(std::memory_order_relaxed);
}

// Taking the last request leaves the flag up; the next call finds the ring empty and lowers it. A
// caller that saw request_pending must therefore accept kNone.
Request take_request() {
  unsigned tail = g_tail.load(std::memory_order_relaxed);
  if (tail == g_head.load(std::memory_order_acquire)) {
    g_request_pending.store(false, std::memory_order_relaxed);
    // A request recorded between the test and the store sets the flag again after its slot.
    if (tail == g_head.load(std::memory_order_acquire)) return Request::kNone;
    g_request_pending.store(true, std::memory_order_relaxed);
  }
  Request request = g_ring[tail % kRingSize].load(std::memory_order_relaxed);
  g_tail.store(tail + 1, std::memory_order_release);
  return request;
}

void set_paused(bool paused) {
  g_paused.store(paused, std::memory_order_relaxed);
}

void wait_for_request() {
  // Blocked before the test, since a signal handled between the test and the sleep would otherwise
  // leave the thread asleep with a request waiting. sigsuspend restores the old mask and sleeps in
  // one step; the loop covers wakings that record nothing, such as SIGCONT outside a pause.
  sigset_t blocked = watched_set(), previous;
  sigprocmask(SIG_BLOCK, &blocked, &previous);
  while (g_tail.load(std::memory_order_acquire) == g_head.load(std::memory_order_acquire)) {
    sigsuspend(&previous);
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace veldrano::platform
