// The cost of profiling (emberhost run --profile at the default rate) on a run of the
// demo (demo/: its package, booted as `emberhost run` boots it, on the same phone, with
// no services to reach), against the same run without the profiler, measured in the
// same process. The package boots once (the boot hook runs once per process); the
// profiled frames then sample the main script's environment, as a run with --profile
// from its start would. Frames are paced as the run paces them, one each 1/60 s, and
// only the frame itself is timed: back to back, with every cache warm, a frame of the
// demo takes a tenth of what it takes in a run. Profiled and plain frames take turns, so
// that both see the same load on the machine; the profiler's writer thread stays up
// through the plain ones.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "app/Bindings.h"
#include "app/Boot.h"
#include "app/Phone.h"
#include "bench/common/Ratios.h"
#include "boot/App.h"
#include "engine/Engine.h"
#include "engine/Trace.h"
#include "script/LuaMainBase.h"
#include "script/ScriptProfiler.h"
#include "script/lua/LuaEnv.h"

namespace {

namespace fs = std::filesystem;

class DemoRun {
 public:
  DemoRun() {
    std::random_device rd;
    data_ = fs::temp_directory_path() / ("eh_bench_profile_" + std::to_string(rd()));
    fs::create_directories(data_);
    eh::app::RegisterBindings();
    const fs::path package = EH_DEMO_PACKAGE;
    eh::engine::EngineConfig cfg;
    cfg.persistentDataDir = data_;
    cfg.packagedAssetsDir = package / "assets";
    cfg.resourcesDir = package / "resources";
    cfg.appDataDir = package;
    cfg.platformServices = eh::app::StartPhone(std::nullopt, false);
    engine_ = std::make_unique<eh::engine::Engine>(cfg);
    eh::app::RegisterAndLoadBootScene(*engine_);
    // Frames until the main script runs and its screen and scene are up.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until && !app_) {
      Frame();
      const auto* obj = engine_->Find("App");
      auto* host = obj ? obj->GetComponent<eh::boot::App>() : nullptr;
      if (host && host->MainScriptValue() && engine_->Find("Board")) app_ = host;
    }
    for (int i = 0; app_ && i < 30; ++i) Frame();
  }
  ~DemoRun() {
    engine_.reset();
    std::error_code ec;
    fs::remove_all(data_, ec);
  }
  bool Started() const { return app_ != nullptr; }
  void Frame() {
    eh::app::AdvancePhone(engine_->Time());
    engine_->Step(1.0 / 60);
  }
  lua_State* MainState() const { return app_->LuaMainEnv()->Env()->State(); }
  const fs::path& Data() const { return data_; }

 private:
  fs::path data_;
  std::unique_ptr<eh::engine::Engine> engine_;
  eh::boot::App* app_ = nullptr;
};

DemoRun& Demo() {
  static DemoRun run;
  return run;
}

// Median frame times of the last run: a machine shared with other work gives some frames
// a pause that has nothing to do with them, and one such frame moves a mean a lot.
double g_plainNs = 0, g_profiledNs = 0;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Pairs of frames at the run's pace, one plain, one profiled; an iteration's time is the
// pair's.
void BM_DemoFramePairs(benchmark::State& state) {
  DemoRun& run = Demo();
  if (!run.Started()) {
    state.SkipWithError("the demo did not start");
    return;
  }
  using clock = std::chrono::steady_clock;
  eh::script::ScriptProfiler profiler({run.Data() / "trace.json"});
  lua_State* L = run.MainState();
  std::vector<double> plain, profiled;
  auto next = clock::now();
  auto frame = [&](bool on) {
    eh::engine::SetActiveTracer(on ? &profiler : nullptr);
    if (on)
      profiler.Attach(L);
    else
      lua_sethook(L, nullptr, 0, 0);
    const auto start = clock::now();
    run.Frame();
    const double ns = std::chrono::duration<double, std::nano>(clock::now() - start).count();
    next += std::chrono::microseconds(1'000'000 / 60);
    std::this_thread::sleep_until(next);
    return ns;
  };
  for (auto _ : state) {
    const double a = frame(false), b = frame(true);
    plain.push_back(a);
    profiled.push_back(b);
    state.SetIterationTime((a + b) / 1e9);
  }
  profiler.Finish();
  lua_sethook(L, nullptr, 0, 0);
  g_plainNs = Median(plain);
  g_profiledNs = Median(profiled);
}

// 10 s of frames each way.
BENCHMARK(BM_DemoFramePairs)->UseManualTime()->Iterations(600);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  eh::bench::Ratios ratios;
  benchmark::RunSpecifiedBenchmarks(&ratios);
  if (g_plainNs > 0)
    std::printf(
        "demo frame profiled at the default rate vs not profiled: %.1f ns vs %.1f ns, ratio "
        "%.2f (target <= 1.30)\n",
        g_profiledNs, g_plainNs, g_profiledNs / g_plainNs);
  else
    std::printf("demo frame profiled at the default rate vs not profiled: not measured\n");
  benchmark::Shutdown();
}
