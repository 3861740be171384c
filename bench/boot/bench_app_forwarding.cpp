// Per-frame cost of the application host forwarding Update to the main script (the frame
// hook: collection-step accounting, back key check, MainValue:Update(dt) through the
// binding), against calling the same Lua function directly through the C API
// (lua_getfield + lua_pcall with a traceback handler already on the stack).
#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>

#include "app/Bindings.h"
#include "bench/common/Ratios.h"
#include "boot/App.h"
#include "engine/ArchiveWriter.h"
#include "engine/Engine.h"
#include "script/lua/LuaEnv.h"

namespace {

namespace fs = std::filesystem;

// Update does a single addition, so nearly all the time measured on either side is the cost of
// getting into Lua and back.
constexpr const char* kMain = R"(
local n = 0
MainValue = {
  Update = function(self, dt) n = n + dt end,
  OnDisable = function() end, OnKeyBack = function() end, UnInit = function() end,
  OnApplicationPause = function() end, OnApplicationQuit = function() end,
  Reset = function() end, KeyDown = function() end,
}
)";

struct Fixture {
  fs::path root;
  std::unique_ptr<eh::engine::Engine> engine;
  eh::boot::App* app = nullptr;

  Fixture() {
    std::random_device rd;
    root = fs::temp_directory_path() / ("eh_bench_app_" + std::to_string(rd()));
    fs::create_directories(root / "assets");
    eh::engine::WriteArchive(root / "assets" / "luacode.assetpk",
                             {{"Assets/LuaCode/LuaMain.bytes", kMain}});
    eh::app::RegisterBindings();
    eh::engine::EngineConfig cfg;
    cfg.persistentDataDir = root / "data";
    cfg.packagedAssetsDir = root / "assets";
    engine = std::make_unique<eh::engine::Engine>(cfg);
    app = &engine->CreateSceneObject("App").AddComponent<eh::boot::App>();
    // The main script comes up over several frames, so the engine is stepped until its value
    // appears. After 10,000 tries, at least two seconds of sleeping, the loop gives up without an
    // error, and BM_AppUpdate tests the value again.
    for (int i = 0; i < 10000 && !app->MainScriptValue(); ++i) {
      engine->Step(0);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  ~Fixture() {
    // The engine goes before its folders are deleted; app points into it and is dangling from here
    // on.
    engine.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

void BM_AppUpdate(benchmark::State& state) {
  Fixture f;
  if (!f.app->MainScriptValue()) {
    state.SkipWithError("main script did not start");
    return;
  }
  // Calls the component's Update directly rather than engine->Step, which keeps the rest of the
  // frame out of the timing.
  for (auto _ : state) f.app->Update();
}

// Message handler for lua_pcall: replaces the error with its text plus a traceback, where level 1
// leaves out this handler itself.
int Traceback(lua_State* L) {
  luaL_traceback(L, L, lua_tostring(L, 1), 1);
  return 1;
}

void BM_DirectCApi(benchmark::State& state) {
  Fixture f;
  lua_State* L = f.app->LuaMainEnv()->Env()->State();
  lua_pushcfunction(L, Traceback);
  const int handler = lua_gettop(L);
  lua_getglobal(L, "MainValue");
  const int self = lua_gettop(L);
  const float dt = 1.0f / 60;
  for (auto _ : state) {
    // Three values are pushed and lua_pcall takes all three, leaving one only on error, which is
    // popped. The stack so returns to self each round, and both absolute indices stay valid.
    lua_getfield(L, self, "Update");
    lua_pushvalue(L, self);
    lua_pushnumber(L, dt);
    if (lua_pcall(L, 2, 0, handler) != LUA_OK) lua_pop(L, 1);
  }
  // Drops the handler and MainValue together: from an empty stack they sit at 1 and 2, and the top
  // returns to 0.
  lua_settop(L, handler - 1);
}

BENCHMARK(BM_AppUpdate);
BENCHMARK(BM_DirectCApi);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  eh::bench::Ratios ratios;
  benchmark::RunSpecifiedBenchmarks(&ratios);
  // Needs the finished run, and the names must match the registered benchmarks.
  ratios.Print("App frame hook forwarding Update vs a direct C API call", "BM_AppUpdate",
               "BM_DirectCApi");
  benchmark::Shutdown();
}
