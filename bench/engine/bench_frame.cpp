// Per-frame cost of stepping 1,000 idle components, against a plain loop of virtual
// calls over the same component objects (same memory layout, so the ratio shows the
// frame loop's own overhead). Prints the ratio (aim: at most 1.5). A loop over small
// contiguous objects is printed too, for scale.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "bench/common/Ratios.h"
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

struct Scene {
  eh::engine::Engine engine{eh::engine::EngineConfig{}};
  std::vector<eh::engine::Component*> comps;
  Scene() {
    for (int i = 0; i < kComponents; ++i)
      comps.push_back(&engine.CreateSceneObject("o" + std::to_string(i)).AddComponent<Idle>());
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

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  eh::bench::Ratios ratios;
  benchmark::RunSpecifiedBenchmarks(&ratios);
  ratios.Print("frame step of 1000 idle components vs a virtual loop over the same objects",
               "BM_EngineStep", "BM_VirtualLoopSameObjects", 1.5);
  ratios.Print("(for scale) vs a virtual loop over small contiguous objects", "BM_EngineStep",
               "BM_PlainVirtualLoop");
  benchmark::Shutdown();
}
