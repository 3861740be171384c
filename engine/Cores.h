// How many cores this process may run on: its CPU affinity (a container's cpuset, taskset),
// which std::thread::hardware_concurrency does not see. Engine-internal, for the few
// places that split one piece of work across threads.
//
// Thread: any.
#pragma once

#include <sched.h>

#include <thread>

namespace eh::engine::detail {

inline unsigned UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n ? n : 1;
}

}  // namespace eh::engine::detail
