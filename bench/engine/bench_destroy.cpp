// Cost of destroying many objects in one frame, per destroyed object, at 80,000 against
// 5,000 objects, for each kind of object: plain (a transform only), with a component
// that owns a routine, with a component that has an Update hook, and children (each one
// below one of a few parents that stay); and plain objects destroyed after delays, 500
// due per frame, over as many frames as that takes. A destroy that costs what is destroyed prints
// ratios near 1 (aim: at most 1.5); one that scans the scene per object grows with it.
// The time counted is that frame's less an idle frame of the same scene just before, so
// what the frame does anyway (the hooks, the walk over waiting routines) is left out.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/common/Ratios.h"
#include "engine/Engine.h"

namespace {

using eh::engine::Component;
using eh::engine::Engine;
using eh::engine::SceneObject;

class Waiting : public Component {
  EH_COMPONENT(Waiting)
 public:
  static eh::engine::Routine Forever() {
    for (;;) co_await eh::engine::WaitSeconds{1e9};
  }
  void Awake() override { StartRoutine(Forever()); }
};

class Ticking : public Component {
  EH_COMPONENT(Ticking)
 public:
  void Update() override { benchmark::DoNotOptimize(this); }
};

// Destroys its list in its Update hook: the destroys are asked for inside a frame and
// carried out at its end, as a game's are.
class Destroyer : public Component {
  EH_COMPONENT(Destroyer)
 public:
  std::vector<SceneObject*> targets;
  void Update() override {
    for (SceneObject* o : targets) Owner().GetEngine().Destroy(*o);
    targets.clear();
  }
};

enum Kind { kPlain, kRoutine, kHook, kChildren, kDelayed };

void BM_Destroy(benchmark::State& state, Kind kind) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    Engine engine{eh::engine::EngineConfig{}};
    auto& destroyer = engine.CreateSceneObject("destroyer").AddComponent<Destroyer>();
    std::vector<SceneObject*> parents, made;
    if (kind == kChildren)
      for (int i = 0; i < 8; ++i) parents.push_back(&engine.CreateSceneObject("parent"));
    for (int i = 0; i < n; ++i) {
      auto& o = engine.CreateSceneObject("o");
      if (kind == kRoutine) o.AddComponent<Waiting>();
      if (kind == kHook) o.AddComponent<Ticking>();
      if (kind == kChildren) o.GetTransform().SetParent(&parents[i % 8]->GetTransform());
      made.push_back(&o);
    }
    engine.Step(1.0 / 60);  // every Start has run
    if (kind == kDelayed) {
      // Each object destroyed after its own delay, 500 of them due per frame: every frame
      // until the last one has the rest still waiting.
      constexpr double kFrame = 1.0 / 64;  // exact in binary: due times fall on frames
      for (int i = 0; i < n; ++i)
        engine.DestroyAfter(*made[i], kFrame * (1 + i / 500) - kFrame / 2);
      const auto t0 = std::chrono::steady_clock::now();
      for (int f = 0; f <= n / 500 + 1; ++f) engine.Step(kFrame);
      state.SetIterationTime(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
      continue;
    }
    auto timed = [&] {
      const auto t0 = std::chrono::steady_clock::now();
      engine.Step(1.0 / 60);
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    const double idle = timed();  // the frame's own work: hooks, the walk over routines
    destroyer.targets = std::move(made);
    const double withDestroys = timed();
    state.SetIterationTime(std::max(withDestroys - idle, 1e-9));
  }
  state.SetItemsProcessed(state.iterations() * n);
}

constexpr int kSmall = 5000;
constexpr int kLarge = 80000;

void Register(const char* name, Kind kind) {
  benchmark::RegisterBenchmark(name, BM_Destroy, kind)
      ->Arg(kSmall)
      ->Iterations(40)
      ->UseManualTime();
  benchmark::RegisterBenchmark(name, BM_Destroy, kind)->Arg(kLarge)->Iterations(4)->UseManualTime();
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const char* names[] = {"BM_DestroyPlain", "BM_DestroyRoutine", "BM_DestroyHook",
                         "BM_DestroyChildren", "BM_DestroyDelayed"};
  for (int k = 0; k < 5; ++k) Register(names[k], static_cast<Kind>(k));
  eh::bench::Ratios ratios;
  benchmark::RunSpecifiedBenchmarks(&ratios);
  for (const char* name : names) {
    const double small = ratios.Ns(std::string(name) + "/" + std::to_string(kSmall)) / kSmall;
    const double large = ratios.Ns(std::string(name) + "/" + std::to_string(kLarge)) / kLarge;
    if (small <= 0 || large <= 0) {
      std::printf("%s: not measured\n", name);
      continue;
    }
    std::printf(
        "%s, per destroyed object: %.1f ns at %d vs %.1f ns at %d, ratio %.2f (target "
        "<= 1.50)\n",
        name + 3, large, kLarge, small, kSmall, large / small);
  }
  benchmark::Shutdown();
}
