// Splitting one piece of work across a few threads, for the engine's few places that do
// (checking and inflating a signed archive). Engine-internal.
//
// Thread: any; RunParts returns only once every part is done.
#pragma once

#include <sched.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <system_error>
#include <thread>
#include <vector>

namespace eh::engine::detail {

// How many cores this process may run on: its CPU affinity (a container's cpuset,
// taskset), which std::thread::hardware_concurrency does not see.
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

// How many parts work over `bytes` bytes is worth: one below a MiB, where a thread costs
// more to start than it saves; else one per usable core, at most four.
inline size_t PartsFor(uint64_t bytes) {
  return bytes < (uint64_t{1} << 20) ? 1 : std::clamp<size_t>(UsableCores(), 1, 4);
}

// Runs work(p) for every p in 0..parts-1, part 0 on this thread and the others on
// threads of their own; a part no thread could be started for runs here too. work must
// not throw.
template <class F>
void RunParts(size_t parts, const F& work) {
  std::vector<std::thread> workers;
  workers.reserve(parts);  // so that only starting a thread can throw once one runs
  std::vector<size_t> here{0};
  here.reserve(parts);
  for (size_t p = 1; p < parts; ++p) {
    try {
      workers.emplace_back(work, p);
    } catch (const std::system_error&) {
      here.push_back(p);
    }
  }
  for (size_t p : here) work(p);
  for (auto& w : workers) w.join();
}

}  // namespace eh::engine::detail
