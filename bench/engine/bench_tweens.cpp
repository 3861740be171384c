// The cost of a frame with 1,000 running tweens (numbers and transform positions, eased)
// against a plain loop that evaluates the same curves and writes the same values.
// Prints the ratio.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/common/Ratios.h"
#include "engine/Engine.h"
#include "engine/Tween.h"

namespace {

constexpr int kTweens = 1000;
constexpr double kDt = 1.0 / 60;

eh::engine::Ease EaseFor(int i) {
  return static_cast<eh::engine::Ease>(i % eh::engine::kEaseCount);
}

void BM_FrameWith1000Tweens(benchmark::State& state) {
  using namespace eh::engine;
  Engine engine{EngineConfig{}};
  auto& tw = engine.Service<Tweens>();
  std::vector<double> values(kTweens / 2);
  std::vector<Transform*> transforms;
  for (int i = 0; i < kTweens; ++i) {
    std::shared_ptr<Tween> t;
    if (i % 2 == 0) {
      t = tw.Number(0, 100, 2.0, [&values, i](const double& v) { values[i / 2] = v; });
    } else {
      auto& tr = engine.CreateSceneObject("o").GetTransform();
      transforms.push_back(&tr);
      t = tw.Position(tr, {10, 5, 0}, 2.0);
    }
    t->SetEase(EaseFor(i)).SetLoops(-1, LoopMode::BackAndForth);
  }
  for (auto _ : state) engine.Step(kDt);
  benchmark::DoNotOptimize(values.data());
  state.SetItemsProcessed(state.iterations() * kTweens);
}

// The same work without the tween engine: per item, the loop position, the curve, the
// mix and the write; and the same empty frame around it.
void BM_PlainCurveLoop(benchmark::State& state) {
  using namespace eh::engine;
  Engine engine{EngineConfig{}};
  std::vector<double> values(kTweens / 2);
  std::vector<Transform*> transforms;
  for (int i = 0; i < kTweens / 2; ++i)
    transforms.push_back(&engine.CreateSceneObject("o").GetTransform());
  double time = 0;
  for (auto _ : state) {
    engine.Step(kDt);
    time += kDt;
    const double loop = std::floor(time / 2.0);
    double pos = time - loop * 2.0;
    if (static_cast<int64_t>(loop) % 2 == 1) pos = 2.0 - pos;
    for (int i = 0; i < kTweens; ++i) {
      const double e = EaseValue(EaseFor(i), pos / 2.0);
      if (i % 2 == 0)
        values[i / 2] = 100 * e;
      else
        transforms[i / 2]->SetLocalPosition(Vector3(0.f) + (Vector3(10, 5, 0) - Vector3(0.f)) *
                                                               static_cast<float>(e));
    }
  }
  benchmark::DoNotOptimize(values.data());
  state.SetItemsProcessed(state.iterations() * kTweens);
}

BENCHMARK(BM_FrameWith1000Tweens);
BENCHMARK(BM_PlainCurveLoop);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  eh::bench::Ratios ratios;
  benchmark::RunSpecifiedBenchmarks(&ratios);
  ratios.Print("frame with 1000 running tweens vs a plain loop of the same curves",
               "BM_FrameWith1000Tweens", "BM_PlainCurveLoop");
  benchmark::Shutdown();
}
