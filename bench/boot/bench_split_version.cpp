// Cost of splitting a version file as it grows: the update's copy is written from what a
// server sent, so a huge file must cost time in proportion to its size. The ratio of a
// 100x longer digit run (or blank gap) to the short one stays near 100 for a linear split.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>

#include "bench/common/Ratios.h"
#include "boot/Main.h"

namespace {

void Split(benchmark::State& state, const std::optional<std::string>& text) {
  int minor = 0, major = 0;
  for (auto _ : state) {
    eh::boot::Main::SplitVersion(text, minor, major);
    benchmark::DoNotOptimize(minor);
    benchmark::DoNotOptimize(major);
  }
}

void BM_Digits(benchmark::State& state) {
  Split(state, std::string(static_cast<size_t>(state.range(0)), '7'));
}

void BM_Blanks(benchmark::State& state) {
  Split(state, "5" + std::string(static_cast<size_t>(state.range(0)), ' ') + "2");
}

BENCHMARK(BM_Digits)->Arg(10000)->Arg(1000000);
BENCHMARK(BM_Blanks)->Arg(10000)->Arg(1000000);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  eh::bench::Ratios ratios;
  benchmark::RunSpecifiedBenchmarks(&ratios);
  ratios.Print("SplitVersion, 1,000,000 vs 10,000 digits (linear: ~100)", "BM_Digits/1000000",
               "BM_Digits/10000", 150);
  ratios.Print("SplitVersion, 1,000,000 vs 10,000 blanks (linear: ~100)", "BM_Blanks/1000000",
               "BM_Blanks/10000", 150);
  benchmark::Shutdown();
}
