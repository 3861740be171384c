// A console reporter that also remembers each benchmark's time per iteration, so a
// program can print ratios against a baseline measured in the same run.
//
//   eh::bench::Ratios r;
//   benchmark::RunSpecifiedBenchmarks(&r);
//   r.Print("frame step", "BM_EngineStep", "BM_Baseline", 1.5);
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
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
    for (auto& r : runs) {
      if (r.error_occurred) continue;
      ns_[r.benchmark_name()] = r.GetAdjustedRealTime();
      if (r.run_type == Run::RT_Iteration) {
        reps_[r.run_name.str()].push_back(r.GetAdjustedRealTime());
        cpuReps_[r.run_name.str()].push_back(r.GetAdjustedCPUTime());
      }
    }
  }
  // The fastest and the median repetition of the benchmark named exactly `name` (0 when
  // it did not run): with --benchmark_repetitions and interleaving, both sides of a pair
  // see the same disturbances, and noise only ever adds time.
  double Min(const std::string& name) const {
    auto it = reps_.find(name);
    return it == reps_.end() ? 0 : *std::min_element(it->second.begin(), it->second.end());
  }
  double Median(const std::string& name) const {
    auto it = reps_.find(name);
    if (it == reps_.end()) return 0;
    std::vector<double> v = it->second;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  }
  // "<what>: min 12.3 vs 10.0 ns, ratio 1.23; median ... ratio 1.25 (target <= 1.50)".
  void PrintMinMedian(const char* what, const std::string& measured, const std::string& baseline,
                      double target = 0) const {
    const double m = Min(measured), b = Min(baseline);
    const double mm = Median(measured), mb = Median(baseline);
    if (m <= 0 || b <= 0) {
      std::printf("%s: not measured\n", what);
      return;
    }
    std::printf("%s: min %.1f vs %.1f ns, ratio %.2f; median %.1f vs %.1f ns, ratio %.2f", what, m,
                b, m / b, mm, mb, mm / mb);
    if (target > 0) std::printf(" (target <= %.2f)", target);
    std::printf("\n");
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
  // The same against a fixed figure (a frame budget), over the repetitions of the first
  // benchmark whose name starts with `measured`:
  // "<what>: min 4.20 ms, median 4.31 ms vs 16.67 ms, ratio 0.25 / 0.26 (target <= 0.50)".
  // cpu: the benchmark's CPU time rather than its real time.
  void PrintAgainst(const char* what, const std::string& measured, double baselineNs,
                    double target = 0, bool cpu = false) const {
    const std::vector<double>* v = nullptr;
    for (auto& [k, times] : cpu ? cpuReps_ : reps_)
      if (k.rfind(measured, 0) == 0) {
        v = &times;
        break;
      }
    if (!v || v->empty()) {
      std::printf("%s: not measured\n", what);
      return;
    }
    std::vector<double> sorted = *v;
    std::sort(sorted.begin(), sorted.end());
    const size_t n = sorted.size();
    const double min = sorted[0],
                 median = n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    std::printf("%s: min %.2f ms, median %.2f ms vs %.2f ms, ratio %.2f / %.2f", what, min / 1e6,
                median / 1e6, baselineNs / 1e6, min / baselineNs, median / baselineNs);
    if (target > 0) std::printf(" (target <= %.2f)", target);
    std::printf("\n");
  }

 private:
  std::map<std::string, double> ns_;
  std::map<std::string, std::vector<double>> reps_, cpuReps_;
};

}  // namespace eh::bench
