#include "platform/workers.hpp"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace veldrano::platform {

namespace {

constexpr std::size_t kMostWorkers = 16;

}  // namespace

void run_on_workers(std::size_t count, std::size_t per_worker,
                    const std::function<void(std::size_t)>& step) {
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < count;) step(i);
  };
  const std::size_t workers = std::min(count / per_worker, kMostWorkers);
  if (workers < 2) {
    work();
    return;
  }
  std::vector<std::thread> threads;
  threads.reserve(workers - 1);
  sigset_t all, old;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  try {
    for (std::size_t k = 1; k < workers; ++k) threads.emplace_back(work);
  } catch (const std::system_error&) {
    // No thread to be had: the steps left go on in this one.
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  work();
  for (std::thread& thread : threads) thread.join();
}

}  // namespace veldrano::platform
