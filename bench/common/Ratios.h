// A console reporter that also remembers each benchmark's time per iteration, so a
// program can print ratios against a baseline measured in the same run.
//
//   eh::bench::Ratios r;
//   benchmark::RunSpecifiedBenchmarks(&r);
//   r.Print("frame step", "BM_EngineStep", "BM_Baseline", 1.5);
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/common/Targets.h"

namespace eh::bench {

class Ratios : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (auto& r : runs)
      if (!r.error_occurred) ns_[r.benchmark_name()] = r.GetAdjustedRealTime();
  }
  // Nanoseconds per iteration of the first benchmark whose name starts with `name`.
  double Ns(const std::string& name) const {
    for (auto& [k, v] : ns_)
      if (k.rfind(name, 0) == 0) return v;
    return 0;
  }
  // "<what>: 12.3 ns vs 10.0 ns, ratio 1.23 (target <= 1.5)"; target 0 prints none.
  void Print(const char* what, const std::string& measured, const std::string& baseline,
             double target = 0) const {
    const double m = Ns(measured), b = Ns(baseline);
    if (m <= 0 || b <= 0) {
      std::printf("%s: not measured\n", what);
      return;
    }
    std::printf("%s: %.1f ns vs %.1f ns, ratio %.2f", what, m, b, m / b);
    if (target > 0 && kShowTargets) std::printf(" (target <= %.2f)", target);
    std::printf("\n");
  }

 private:
  std::map<std::string, double> ns_;
};

}  // namespace eh::bench
