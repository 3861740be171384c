// Cost of destroying many objects with script components in one frame, per destroyed
// object, at 80,000 against 5,000: components whose script starts a routine, and ones
// with an Update hook. The time counted is the destroy frame's less an idle frame of the
// same scene just before, both with the Lua collector stopped. A destroy that costs what
// is destroyed prints ratios near 1 (aim: at most 1.5).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "bench/common/Ratios.h"
#include "engine/Engine.h"
#include "engine/lua/EngineBinding.h"
#include "script/lua/LuaEnv.h"

namespace {

void BM_ScriptDestroy(benchmark::State& state, const char* cls) {
  const int n = static_cast<int>(state.range(0));
  eh::script::RegisterEngineBindings();
  for (auto _ : state) {
    eh::engine::Engine engine{eh::engine::EngineConfig{}};
    eh::script::LuaEnv env;
    env.DoString(R"(
      Looping = {}
      function Looping:Awake()
        self.Component:StartRoutine(function() coroutine.yield(Wait.Seconds(math.huge)) end)
      end
      Ticking = {}
      function Ticking:Update() self.ticks = (self.ticks or 0) + 1 end
      Destroyer = { targets = {} }
      function Destroyer:Update()
        for i = 1, #self.targets do self.targets[i]:Destroy() end
        self.targets = {}
      end
      destroyer = SceneObject("destroyer"):AddComponent(Destroyer)
      made = {}
    )");
    env.DoString("for i = 1, " + std::to_string(n) +
                 " do local o = SceneObject('o') o:AddComponent(" + cls + ") made[i] = o end");
    engine.Step(1.0 / 60);  // every Start has run
    auto timed = [&] {
      const auto t0 = std::chrono::steady_clock::now();
      engine.Step(1.0 / 60);
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    // The collector stands still in both frames: when one of its cycles ends falls
    // anywhere, and what it costs is the Lua heap's, not the destroy's.
    env.DoString("collectgarbage() collectgarbage('stop')");
    const double idle = timed();  // the frame's own work: hooks, the routines' steps
    env.DoString("destroyer.targets = made made = nil");
    const double withDestroys = timed();
    env.DoString("collectgarbage('restart')");
    state.SetIterationTime(std::max(withDestroys - idle, 1e-9));
  }
  state.SetItemsProcessed(state.iterations() * n);
}

constexpr int kSmall = 5000;
constexpr int kLarge = 80000;

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const char* kinds[][2] = {{"BM_ScriptDestroyRoutine", "Looping"},
                            {"BM_ScriptDestroyHook", "Ticking"}};
  for (auto& k : kinds) {
    benchmark::RegisterBenchmark(k[0], BM_ScriptDestroy, k[1])
        ->Arg(kSmall)
        ->Iterations(20)
        ->UseManualTime();
    benchmark::RegisterBenchmark(k[0], BM_ScriptDestroy, k[1])
        ->Arg(kLarge)
        ->Iterations(3)
        ->UseManualTime();
  }
  eh::bench::Ratios ratios;
  benchmark::RunSpecifiedBenchmarks(&ratios);
  for (auto& k : kinds) {
    const std::string name = k[0];
    const double small = ratios.Ns(name + "/" + std::to_string(kSmall)) / kSmall;
    const double large = ratios.Ns(name + "/" + std::to_string(kLarge)) / kLarge;
    if (small <= 0 || large <= 0) {
      std::printf("%s: not measured\n", name.c_str());
      continue;
    }
    std::printf(
        "%s, per destroyed object: %.1f ns at %d vs %.1f ns at %d, ratio %.2f (target "
        "<= 1.50)\n",
        name.c_str() + 3, large, kLarge, small, kSmall, large / small);
  }
  benchmark::Shutdown();
}
