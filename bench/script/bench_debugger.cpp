// What an attached debugger costs a frame of script work.
//
// A frame here is what the demo's frames are made of, in plain Lua: a hook called from the
// host for each of 200 objects (a position and a velocity in tables, a little vector
// arithmetic, a closure, a string built now and then), then a routine resumed once. It runs
// three ways: with no debugger (the baseline), with a client attached and no breakpoint
// (target: at most 1.1, from the count hook alone), and, for scale, with a breakpoint set
// in another file (the line hook then runs on every line, each left after one lookup).
#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <cstdio>
#include <string>

#include "bench/common/Ratios.h"
#include "script/lua/Debugger.h"
#include "script/lua/LuaEnv.h"

namespace {

using eh::script::ScriptDebugger;

constexpr const char* kScript = R"(
local objects = {}
for i = 1, 200 do
  objects[i] = { name = "piece" .. i, pos = { x = i, y = 0, z = 0 }, vel = { x = 0.5, y = 1, z = 0 } }
end
local function step(o, dt)
  local p, v = o.pos, o.vel
  p.x = p.x + v.x * dt
  p.y = p.y + v.y * dt
  if p.y > 100 then v.y = -v.y elseif p.y < 0 then v.y = -v.y end
  return p.x * p.x + p.y * p.y
end
local frame = 0
local labels = {}
function Update(i)
  local o = objects[i]
  local d = step(o, 1 / 60)
  if (frame + i) % 50 == 0 then labels[i] = string.format("%s at %.1f", o.name, d) end
end
local routine = coroutine.wrap(function()
  while true do
    local sum = 0
    for i = 1, #objects, 4 do sum = sum + objects[i].pos.x end
    frame = frame + 1
    coroutine.yield(sum)
  end
end)
function Resume() return routine() end
)";

struct Host : eh::script::DebugHost {
  void Stopped(const std::string&, int, const std::string&) override {
    ScriptDebugger::Instance().ResumeWith(ScriptDebugger::Resume::Continue);
  }
  void Output(const std::string&) override {}
  bool HasPending() const override { return false; }
  void Poll() override {}
  std::string SourcePath(const std::string& chunk) override { return "/bench/" + chunk.substr(1); }
};

enum class Mode { Detached, Attached, BreakpointElsewhere };

void Frames(benchmark::State& state, Mode mode) {
  eh::script::LuaEnv env(eh::script::LuaEnv::Bindings::None);
  env.DoString(kScript, "@frame");
  auto update = env.GetGlobal<eh::script::LuaFunction>("Update");
  auto resume = env.GetGlobal<eh::script::LuaFunction>("Resume");
  Host host;
  ScriptDebugger& d = ScriptDebugger::Instance();
  if (mode != Mode::Detached) d.Attach(&host);
  if (mode == Mode::BreakpointElsewhere) d.SetBreakpoints("/bench/other", {{3}, {5}, {12}});
  for (auto _ : state) {
    for (int i = 1; i <= 200; ++i) update.Call<void>(i);
    benchmark::DoNotOptimize(resume.Call<double>());
  }
  d.Detach();
}

void BM_FrameDetached(benchmark::State& s) {
  Frames(s, Mode::Detached);
}
void BM_FrameAttached(benchmark::State& s) {
  Frames(s, Mode::Attached);
}
void BM_FrameBreakpointElsewhere(benchmark::State& s) {
  Frames(s, Mode::BreakpointElsewhere);
}
BENCHMARK(BM_FrameDetached);
BENCHMARK(BM_FrameAttached);
BENCHMARK(BM_FrameBreakpointElsewhere);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  eh::bench::Ratios ratios;
  benchmark::RunSpecifiedBenchmarks(&ratios);
  ratios.Print("a frame with a debugger attached, no breakpoint, vs none", "BM_FrameAttached",
               "BM_FrameDetached", 1.1);
  ratios.Print("(for scale) with a breakpoint in another file, vs none",
               "BM_FrameBreakpointElsewhere", "BM_FrameDetached");
  benchmark::Shutdown();
}
