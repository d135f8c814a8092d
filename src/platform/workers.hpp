#pragma once
// Steps shared among threads, so that many of them wait on the disk at once.

#include <cstddef>
#include <functional>

namespace veldrano::platform {

// Runs step(i) once for each i below count: in this thread when there are few, else shared among
// workers, one for each per_worker steps and at most 16, in no set order. The workers take no
// signal: the requests stay with the thread that checks for them. A step must not throw.
void run_on_workers(std::size_t count, std::size_t per_worker,
                    const std::function<void(std::size_t)>& step);

}  // namespace veldrano::platform
