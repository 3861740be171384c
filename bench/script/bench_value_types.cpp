// A vector-heavy script loop (add, scale, normalise, dot) on the host's Vector3 against
// the same loop over plain tables with a pure-Lua vector implementation, in one run.
// Prints the ratio (target: at most 1.0, not slower).
#include <benchmark/benchmark.h>

#include "bench/common/Ratios.h"
#include "engine/lua/EngineBinding.h"
#include "script/lua/LuaEnv.h"

namespace {

constexpr int kSteps = 1000;

// The pure-Lua form, written as a script author would: a metatable with operators, and
// Normalized as a method (an __index function for properties would only be slower).
const char* kPureLua = R"(
  local V = {}
  V.__index = V
  local function new(x, y, z) return setmetatable({ x = x, y = y, z = z }, V) end
  V.__add = function(a, b) return new(a.x + b.x, a.y + b.y, a.z + b.z) end
  V.__mul = function(a, s) return new(a.x * s, a.y * s, a.z * s) end
  function V.Normalized(a)
    local m = math.sqrt(a.x * a.x + a.y * a.y + a.z * a.z)
    if m > 1e-5 then return new(a.x / m, a.y / m, a.z / m) end
    return new(0, 0, 0)
  end
  function V.Dot(a, b) return a.x * b.x + a.y * b.y + a.z * b.z end
  function RunPlain(n)
    local acc, dir = new(0, 0, 0), new(0.3, 0.4, 0.5)
    for i = 1, n do
      local v = (new(i, 1, 2) + dir) * 0.5
      local u = v:Normalized()
      acc = acc + u * V.Dot(u, dir)
    end
    return acc.x
  end
)";

const char* kHost = R"(
  function RunHost(n)
    local acc, dir = Vector3(0, 0, 0), Vector3(0.3, 0.4, 0.5)
    local Dot = Vector3.Dot
    for i = 1, n do
      local v = (Vector3(i, 1, 2) + dir) * 0.5
      local u = v.Normalized
      acc = acc + u * Dot(u, dir)
    end
    return acc.X
  end
)";

void Run(benchmark::State& state, const char* code, const char* fn) {
  eh::script::LuaEnv env(eh::script::LuaEnv::Bindings::None);
  env.DoString(code);
  auto run = env.GetGlobal<eh::script::LuaFunction>(fn);
  for (auto _ : state) benchmark::DoNotOptimize(run.Call<double>(kSteps));
  state.SetItemsProcessed(state.iterations() * kSteps);
}

void BM_HostVector3Loop(benchmark::State& state) {
  Run(state, kHost, "RunHost");
}
void BM_PureLuaTableLoop(benchmark::State& state) {
  Run(state, kPureLua, "RunPlain");
}

BENCHMARK(BM_HostVector3Loop);
BENCHMARK(BM_PureLuaTableLoop);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  eh::script::RegisterEngineBindings();  // Vector3 is one of the engine's core binders
  eh::bench::Ratios ratios;
  benchmark::RunSpecifiedBenchmarks(&ratios);
  ratios.Print("vector loop: host Vector3 vs pure-Lua tables", "BM_HostVector3Loop",
               "BM_PureLuaTableLoop", 1.0);
  benchmark::Shutdown();
}
