// Per-frame cost of stepping 1,000 idle components, against a plain loop of virtual
// calls over the same component objects (same memory layout, so the ratio shows the
// frame loop's own overhead). Prints the ratio (aim: at most 1.5). A loop over small
// contiguous objects is printed too, for scale.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "engine/Engine.h"

namespace {

constexpr int kComponents = 1000;

class Idle : public eh::engine::Component {
  EH_COMPONENT(Idle)
 public:
  void Update() override { benchmark::DoNotOptimize(this); }
};

struct PlainBase {
  virtual ~PlainBase() = default;
  virtual void Update() = 0;
};
struct PlainIdle : PlainBase {
  void Update() override { benchmark::DoNotOptimize(this); }
};

double g_engineNs = 0, g_plainNs = 0;

struct Scene {
  eh::engine::Engine engine{eh::engine::EngineConfig{}};
  std::vector<eh::engine::Component*> comps;
  Scene() {
    for (int i = 0; i < kComponents; ++i)
      comps.push_back(&engine.CreateGameObject("o" + std::to_string(i)).AddComponent<Idle>());
    engine.Step(1.0 / 60);  // every Start has run
  }
};

void BM_EngineStep(benchmark::State& state) {
  Scene scene;
  for (auto _ : state) scene.engine.Step(1.0 / 60);
  state.SetItemsProcessed(state.iterations() * kComponents);
}

void BM_VirtualLoopSameObjects(benchmark::State& state) {
  Scene scene;
  for (auto _ : state)
    for (auto* c : scene.comps) c->Update();
  state.SetItemsProcessed(state.iterations() * kComponents);
}

void BM_PlainVirtualLoop(benchmark::State& state) {
  std::vector<std::unique_ptr<PlainBase>> objs;
  for (int i = 0; i < kComponents; ++i) objs.push_back(std::make_unique<PlainIdle>());
  for (auto _ : state)
    for (auto& o : objs) o->Update();
  state.SetItemsProcessed(state.iterations() * kComponents);
}

BENCHMARK(BM_EngineStep);
BENCHMARK(BM_VirtualLoopSameObjects);
BENCHMARK(BM_PlainVirtualLoop);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (auto& r : runs) {
      double ns = r.GetAdjustedRealTime();
      if (r.benchmark_name().find("EngineStep") != std::string::npos) g_engineNs = ns;
      if (r.benchmark_name().find("SameObjects") != std::string::npos) g_plainNs = ns;
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (g_plainNs > 0)
    std::printf("frame step of %d idle components: %.0f ns; virtual loop over the same objects: %.0f ns; "
                "ratio %.2f (target <= 1.5)\n",
                kComponents, g_engineNs, g_plainNs, g_engineNs / g_plainNs);
  benchmark::Shutdown();
}
