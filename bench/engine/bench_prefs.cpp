// A burst of 1,000 preference writes inside one frame: the frame's length against the
// frame budget at 60 fps (goal <= 1.5), the longest of 20 bursts, each burst then saved
// before the next. For comparison, the same burst with each write waited for on disk
// (Save after every write), as a store that syncs on the frame loop would cost.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench/common/Targets.h"
#include "engine/Preferences.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--benchmark_", 12) != 0) {
      std::fprintf(stderr, "usage: bench_prefs\n");
      return 2;
    }
  const fs::path dir = fs::temp_directory_path() / ("eh_bench_prefs_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  constexpr int kWrites = 1000, kBursts = 20;
  constexpr double kBudgetMs = 1000.0 / 60;
  double longest = 0, synced = 0;
  {
    eh::engine::Preferences prefs(dir / "prefs.db");
    for (int b = 0; b < kBursts; ++b) {
      const auto start = Clock::now();
      for (int i = 0; i < kWrites; ++i)
        prefs.SetString("key" + std::to_string(i),
                        "burst " + std::to_string(b) + " value " + std::to_string(i));
      longest = std::max(longest, Ms(Clock::now() - start));
      prefs.Save();
    }
    // One burst waited for write by write: a tenth of it is enough to see the cost.
    const auto start = Clock::now();
    for (int i = 0; i < kWrites / 10; ++i) {
      prefs.SetString("synced" + std::to_string(i), "value");
      prefs.Save();
    }
    synced = Ms(Clock::now() - start) * 10;
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  std::printf(
      "longest frame with a burst of %d preference writes: %.2f ms, %.2f of the frame budget "
      "(%.2f ms%s)\n",
      kWrites, longest, longest / kBudgetMs, kBudgetMs,
      eh::bench::kShowTargets ? "; target <= 1.50" : "");
  std::printf(
      "the same burst with every write waited for on disk: %.1f ms, %.1f of the frame budget\n",
      synced, synced / kBudgetMs);
  return 0;
}
