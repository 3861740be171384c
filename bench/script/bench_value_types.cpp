// A vector-heavy script loop (add, scale, normalise, dot) on the host's Vector3 against
// the same loop over plain tables with a pure-Lua vector implementation, in one run.
// Prints the ratio (target: at most 1.0, not slower). A second pair reads and assigns the
// members of several value types (fields, computed properties, methods, statics,
// constants), the path every member lookup takes, against plain tables likewise.
#include <benchmark/benchmark.h>

#include "bench/common/Ratios.h"
#include "engine/lua/EngineBinding.h"
#include "script/lua/LuaEnv.h"

namespace {

// Times Lua loops that do the same work on the host's value types and on plain tables, and reports
// each host loop's time relative to its table twin. A benchmark hands a chunk of Lua and the name
// of a global in it to Run, which loads the chunk into a fresh LuaEnv and times calls of that
// global. Each call makes 1000 turns inside Lua, so the cost of entering Lua from C++ is spread
// thin and the loop body dominates. main registers the engine's binders before any benchmark
// builds its environment, gathers the timings in a Ratios reporter, and then looks them up by
// benchmark name.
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

// Each turn makes six vectors, as the table form does: the new one, the sum, the half, the unit
// vector, the scaled one and the new acc. For i = 1 the sum is (1.3, 1.4, 2.5) and v is (0.65,
// 0.7, 1.25). Normalized is read as a property here, where the table form calls a method. Dot is
// fetched once before the loop, so its lookup on Vector3 isn't paid per turn.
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

// Member access across the value types, and the same shape over plain tables.
const char* kHostMembers = R"(
  function RunHostMembers(n)
    local v, r, c = Vector3(1, 2, 3), Rect(0, 0, 4, 3), Color(0.1, 0.2, 0.3)
    local q, m, p, s = Quaternion.Euler(10, 20, 30), Matrix4.Identity, Vector2(1, 1), 0
    local Lerp = Vector3.Lerp
    for i = 1, n do
      v.X = i; r.Width = i; c.A = 0.5
      s = s + v.X + v.Y + v.Z + r.Width + r.Height + c.G + c.A + q.W + v.SqrMagnitude
      s = s + r.Center.X + m.Determinant + Vector3.Up.Y
      if r:Contains(p) then s = s + 1 end
      s = s + v:Normalize().Z + Lerp(v, Vector3.One, 0.5).X + m:Get(1, 1)
    end
    return s
  end
)";
// Computed members are given their cheapest table form: the squared length is written out inline,
// the determinant is a stored field, and up and one are made once outside the function. Get is
// 1-based over 16 flat entries, so Get(1, 1) reads entry (1 - 1) * 4 + 1 = 1. Normalize needs no
// zero check because v.y stays 2. The quaternion is the identity rather than the host loop's
// rotation, so the two sums needn't agree; only the accesses correspond.
const char* kPlainMembers = R"(
  local V, R, M = {}, {}, {}
  V.__index, R.__index, M.__index = V, R, M
  local function vec(x, y, z) return setmetatable({ x = x, y = y, z = z }, V) end
  function V.Normalize(a)
    local l = math.sqrt(a.x * a.x + a.y * a.y + a.z * a.z)
    return vec(a.x / l, a.y / l, a.z / l)
  end
  function V.Lerp(a, b, t) return vec(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t) end
  function R.Contains(r, p) return p.x >= r.x and p.y >= r.y and p.x <= r.x + r.w and p.y <= r.y + r.h end
  function R.Center(r) return { x = r.x + r.w / 2, y = r.y + r.h / 2 } end
  function M.Get(m, i, j) return m[(i - 1) * 4 + j] end
  local up, one = vec(0, 1, 0), vec(1, 1, 1)
  function RunPlainMembers(n)
    local v, r, c = vec(1, 2, 3), setmetatable({ x = 0, y = 0, w = 4, h = 3 }, R), { r = 0.1, g = 0.2, b = 0.3, a = 1 }
    local q, m, p, s = { x = 0, y = 0, z = 0, w = 1 }, setmetatable({ 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, det = 1 }, M), { x = 1, y = 1 }, 0
    local Lerp = V.Lerp
    for i = 1, n do
      v.x = i; r.w = i; c.a = 0.5
      s = s + v.x + v.y + v.z + r.w + r.h + c.g + c.a + q.w + (v.x * v.x + v.y * v.y + v.z * v.z)
      s = s + r:Center().x + m.det + up.y
      if r:Contains(p) then s = s + 1 end
      s = s + v:Normalize().z + Lerp(v, one, 0.5).x + m:Get(1, 1)
    end
    return s
  end
)";

// The same, one kind of member at a time: field reads, field writes, and calls with
// properties and constants.
const char* kHostKinds = R"(
  function RunHostReads(n)
    local v, r, c, s = Vector3(1, 2, 3), Rect(0, 0, 4, 3), Color(0.1, 0.2, 0.3), 0
    for i = 1, n do s = s + v.X + v.Y + v.Z + r.Width + r.Height + c.G + c.A end
    return s
  end
  function RunHostWrites(n)
    local v, r, c = Vector3(1, 2, 3), Rect(0, 0, 4, 3), Color(0.1, 0.2, 0.3)
    for i = 1, n do v.X = i; v.Z = i; r.Width = i; r.Height = i; c.A = 0.5 end
    return v.X
  end
  function RunHostCalls(n)
    local v, r, p, m, s = Vector3(1, 2, 3), Rect(0, 0, 4, 3), Vector2(1, 1), Matrix4.Identity, 0
    for i = 1, n do
      if r:Contains(p) then s = s + 1 end
      s = s + m:Get(1, 1) + v.SqrMagnitude + Vector3.Up.Y
    end
    return s
  end
)";
// V.Up is looked up through V on every turn, to match the host's Vector3.Up.Y. In RunPlainCalls
// nothing changes between turns: the point (1, 1) lies inside the 4 by 3 rectangle, so the branch
// is always taken, and a turn adds 1 + 1 + 14 + 1 = 17.
const char* kPlainKinds = R"(
  local R, M, V = {}, {}, {}
  R.__index, M.__index = R, M
  function R.Contains(r, p) return p.x >= r.x and p.y >= r.y and p.x <= r.x + r.w and p.y <= r.y + r.h end
  function M.Get(m, i, j) return m[(i - 1) * 4 + j] end
  V.Up = { x = 0, y = 1, z = 0 }
  function RunPlainReads(n)
    local v, r, c, s = { x = 1, y = 2, z = 3 }, { x = 0, y = 0, w = 4, h = 3 }, { r = 0.1, g = 0.2, b = 0.3, a = 1 }, 0
    for i = 1, n do s = s + v.x + v.y + v.z + r.w + r.h + c.g + c.a end
    return s
  end
  function RunPlainWrites(n)
    local v, r, c = { x = 1, y = 2, z = 3 }, { x = 0, y = 0, w = 4, h = 3 }, { r = 0.1, g = 0.2, b = 0.3, a = 1 }
    for i = 1, n do v.x = i; v.z = i; r.w = i; r.h = i; c.a = 0.5 end
    return v.x
  end
  function RunPlainCalls(n)
    local v, r, p = { x = 1, y = 2, z = 3 }, setmetatable({ x = 0, y = 0, w = 4, h = 3 }, R), { x = 1, y = 1 }
    local m, s = setmetatable({ 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 }, M), 0
    for i = 1, n do
      if r:Contains(p) then s = s + 1 end
      s = s + m:Get(1, 1) + (v.x * v.x + v.y * v.y + v.z * v.z) + V.Up.y
    end
    return s
  end
)";

// The chunk must define fn as a global taking the turn count and returning a number. Loading and
// lookup happen before the state loop, so they are not timed.
void Run(benchmark::State& state, const char* code, const char* fn) {
  // A new Lua state for each run keeps one benchmark's garbage out of another's timing. It is
  // declared before run, so the function handle is destroyed before the state it came from.
  eh::script::LuaEnv env(eh::script::LuaEnv::Bindings::None);
  env.DoString(code);
  auto run = env.GetGlobal<eh::script::LuaFunction>(fn);
  // The collector is left running, so the cost of short-lived tables counts. DoNotOptimize keeps
  // the result in use.
  for (auto _ : state) benchmark::DoNotOptimize(run.Call<double>(kSteps));
  // An item is one turn of the Lua loop: 500 iterations report 500,000 items.
  state.SetItemsProcessed(state.iterations() * kSteps);
}

void BM_HostVector3Loop(benchmark::State& state) {
  Run(state, kHost, "RunHost");
}
void BM_PureLuaTableLoop(benchmark::State& state) {
  Run(state, kPureLua, "RunPlain");
}

void BM_HostMembersLoop(benchmark::State& state) {
  Run(state, kHostMembers, "RunHostMembers");
}
void BM_PureLuaMembersLoop(benchmark::State& state) {
  Run(state, kPlainMembers, "RunPlainMembers");
}

// The three pairs from here on split the member loop by kind, to show which sort of access a slow
// total comes from.
void BM_HostFieldReads(benchmark::State& state) {
  Run(state, kHostKinds, "RunHostReads");
}
void BM_PureLuaFieldReads(benchmark::State& state) {
  Run(state, kPlainKinds, "RunPlainReads");
}
void BM_HostFieldWrites(benchmark::State& state) {
  Run(state, kHostKinds, "RunHostWrites");
}
void BM_PureLuaFieldWrites(benchmark::State& state) {
  Run(state, kPlainKinds, "RunPlainWrites");
}
void BM_HostCalls(benchmark::State& state) {
  Run(state, kHostKinds, "RunHostCalls");
}
void BM_PureLuaCalls(benchmark::State& state) {
  Run(state, kPlainKinds, "RunPlainCalls");
}

// Each host loop is registered next to its table twin, so the two run close together in time. main
// finds the results by these function names as strings, so a rename must be made there too.
BENCHMARK(BM_HostVector3Loop);
BENCHMARK(BM_PureLuaTableLoop);
BENCHMARK(BM_HostMembersLoop);
BENCHMARK(BM_PureLuaMembersLoop);
BENCHMARK(BM_HostFieldReads);
BENCHMARK(BM_PureLuaFieldReads);
BENCHMARK(BM_HostFieldWrites);
BENCHMARK(BM_PureLuaFieldWrites);
BENCHMARK(BM_HostCalls);
BENCHMARK(BM_PureLuaCalls);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  eh::script::RegisterEngineBindings();  // Vector3 is one of the engine's core binders
  eh::bench::Ratios ratios;
  // Ratios serves as the reporter, so the run has to finish before a Print has figures to compare.
  benchmark::RunSpecifiedBenchmarks(&ratios);
  // Only this pair is given a limit; the ones below print their ratio without one.
  ratios.Print("vector loop: host Vector3 vs pure-Lua tables", "BM_HostVector3Loop",
               "BM_PureLuaTableLoop", 1.0);
  ratios.Print("member access: host value types vs plain tables", "BM_HostMembersLoop",
               "BM_PureLuaMembersLoop");
  ratios.Print("field reads: host vs plain tables", "BM_HostFieldReads", "BM_PureLuaFieldReads");
  ratios.Print("field writes: host vs plain tables", "BM_HostFieldWrites", "BM_PureLuaFieldWrites");
  ratios.Print("calls, properties, constants: host vs plain tables", "BM_HostCalls",
               "BM_PureLuaCalls");
  benchmark::Shutdown();
}
