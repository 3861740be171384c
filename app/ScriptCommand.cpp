// emberhost script [--package PKG | --scripts DIR] [--lua-path DIR]... [--native-path DIR]...
// FILE [ARGS...]: runs one Lua file in a fresh environment with the whole host binding and
// the built-in modules, but no boot chain. require finds modules next to FILE and in the
// --lua-path folders, then the game's own modules as the main script would find them
// (PKG's script archive, or the source folder DIR), and native modules only in the
// --native-path folders. With PKG or DIR, GetProtoFile() answers as under run. The main chunk runs
// as a routine on the frame loop, so it may coroutine.yield(wait) for frames, seconds, web requests
// and other asynchronous work. The process exits when the chunk returns (status 0, or the integer
// it returns, or 1 for false) or raises (message and traceback on stderr, status 1), or when the
// engine ends its routine (a wait predicate that raised: logged, status 1). Application.Quit() ends
// it with status 0. An error logged from a callback, hook or queued work (message and traceback)
// turns a status of 0 into 1.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>

#include "app/Bindings.h"
#include "app/Commands.h"
#include "app/Phone.h"
#include "boot/MainValue.h"
#include "engine/Engine.h"
#include "engine/Error.h"
#include "engine/Log.h"
#include "engine/WebRequest.h"
#include "net/Loom.h"
#include "platform/desktop/DesktopPlatform.h"
#include "script/LooseFileLoader.h"
#include "script/LuaMain.h"
#include "script/lua/LuaEnv.h"
#include "script/lua/LuaRoutine.h"
#include "script/lua/Precompiled.h"

namespace eh::app {
namespace {

struct ScriptHost : engine::Component {
  EH_COMPONENT(ScriptHost)
};

// Runs the chunk's routine and sets `ended` when its frames go, however it ends: also when
// the engine stops it for an error outside the chunk's own code (a wait predicate that
// raised, logged by the engine), which the runner below never sees.
// Shared, as the frames may outlive the caller's scope (they go with the engine).
// With a package or source folder the game's module source is installed first, which may
// take frames (the archive loads asynchronously).
engine::Routine RunMain(script::LuaMain* game, std::shared_ptr<engine::RoutineSteps> steps,
                        std::shared_ptr<bool> ended) {
  struct Mark {
    std::shared_ptr<bool> ended;
    ~Mark() { *ended = true; }
  } mark{std::move(ended)};
  if (game) co_await game->InitGameModules();
  co_await engine::RunSteps(std::move(steps));
}

// Runs the chunk under xpcall inside the coroutine (yields cross xpcall in Lua 5.4) and
// reports the outcome through __emberhost_finish.
constexpr const char* kRunner = R"(
local chunk, args, finish = ...
return function()
  local r = table.pack(xpcall(chunk, debug.traceback, table.unpack(args, 1, args.n)))
  if r[1] then finish(true, r[2]) else finish(false, r[2]) end
end
)";

// Whether Lua would read the file as a precompiled chunk: its signature at the start, or
// after a first line starting with "#", which Lua skips.
bool IsPrecompiledFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string head(4, '\0');
  in.read(head.data(), 4);
  head.resize(static_cast<size_t>(in.gcount()));
  if (head.starts_with('#')) {
    in.clear();
    in.seekg(0);
    std::string line;
    std::getline(in, line);
    head.assign(4, '\0');
    in.read(head.data(), 4);
    head.resize(static_cast<size_t>(in.gcount()));
  }
  return script::IsPrecompiledChunk(head);
}

}  // namespace

int ScriptCommand(const std::vector<std::string>& all) {
  constexpr const char* kUsage =
      "usage: emberhost script [--package PKG | --scripts DIR] [--lua-path DIR]...\n"
      "                        [--native-path DIR]... [--ca-file FILE] FILE [ARGS...]\n";
  // Options come before FILE; everything after it belongs to the script.
  std::vector<std::filesystem::path> luaPaths, nativePaths;
  std::optional<std::filesystem::path> package, scripts, caFile;
  size_t first = 0;
  while (first < all.size() && all[first].starts_with("--")) {
    const std::string& opt = all[first];
    if (opt == "--ca-file") {
      if (first + 1 >= all.size()) {
        std::fputs("emberhost script: --ca-file needs a file\n", stderr);
        return 2;
      }
      caFile = all[first + 1];
      first += 2;
      continue;
    }
    if (opt != "--lua-path" && opt != "--native-path" && opt != "--package" && opt != "--scripts") {
      std::fprintf(stderr, "emberhost script: unknown option '%s'\n%s", opt.c_str(), kUsage);
      return 2;
    }
    if (first + 1 >= all.size() || !std::filesystem::is_directory(all[first + 1])) {
      std::fprintf(stderr, "emberhost script: %s needs a folder\n", opt.c_str());
      return 2;
    }
    const auto dir = std::filesystem::absolute(all[first + 1]);
    if (opt == "--lua-path" || opt == "--native-path") {
      (opt == "--lua-path" ? luaPaths : nativePaths).push_back(dir);
    } else {
      if (package || scripts) {
        std::fprintf(stderr, "emberhost script: give one --package or --scripts\n%s", kUsage);
        return 2;
      }
      (opt == "--package" ? package : scripts) = dir;
    }
    first += 2;
  }
  const std::vector<std::string> args(all.begin() + static_cast<std::ptrdiff_t>(first), all.end());
  if (args.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::filesystem::path file = args[0];
  if (!std::filesystem::is_regular_file(file)) {
    std::fprintf(stderr, "emberhost script: no such file: %s\n", file.c_str());
    return 2;
  }
  if (IsPrecompiledFile(file)) {
    std::fprintf(stderr,
                 "emberhost script: %s is a precompiled Lua chunk; emberhost script runs source "
                 "files only (precompiled modules load only from a signed script archive)\n",
                 file.c_str());
    return 2;
  }

  auto console = std::make_shared<engine::ConsoleSink>(false);
  engine::Log::AddSink(console);
  RegisterBindings();

  // A scratch persistent data folder, removed afterwards, so scripts can write files.
  std::random_device rd;
  const auto scratch =
      std::filesystem::temp_directory_path() / ("emberhost-script-" + std::to_string(rd()));
  std::filesystem::create_directories(scratch);
  const auto cwd = std::filesystem::current_path();

  int status = 1;
  // Errors that nothing caught (in callbacks, hooks, queued work) fail the run as a raising
  // chunk does, so a test whose callback failed never passes.
  const uint64_t errorsBefore = engine::UncaughtErrorCount();
  {
    engine::EngineConfig cfg;
    cfg.persistentDataDir = scratch;
    // The package's folders, as run takes them; without one, the working directory.
    const auto packageDir = package ? *package : scripts ? *scripts : cwd;
    cfg.packagedAssetsDir = package ? packageDir / "assets" : packageDir;
    cfg.appDataDir = packageDir;
    cfg.resourcesDir = packageDir / "resources";
    if (scripts) cfg.scriptSourceDir = *scripts;
    cfg.platformServices = platform::MakeDesktopPlatform();
    InstallSimulatedSdks("", "", false);
    engine::Engine engine(cfg);
    if (caFile) {
      try {
        engine.Service<engine::WebRequests>().TrustExtraCa(*caFile);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "emberhost script: --ca-file: %s\n", e.what());
        engine::Log::RemoveSink(console);
        std::filesystem::remove_all(scratch);
        return 2;
      }
    }
    // The work queue first, as the application host starts it: sockets and other threads
    // reach the script only through it.
    net::Loom::Initialize();
    // The main script's kind of environment: with a package or source folder its module
    // source and GetProtoFile come on top of what every script gets.
    script::LuaMain game(boot::MainValue::Paths());
    script::LuaEnv& env = *game.Env();
    env.RegisterBuiltin("protobuf.c", &script::LuaMain::LoadProtobuf);
    // Modules next to the script, then in the --lua-path folders; native modules only
    // from the --native-path folders (never the working directory).
    luaPaths.insert(luaPaths.begin(), std::filesystem::absolute(file).parent_path());
    env.AddLoader(script::LooseFileLoader(std::move(luaPaths)));
    for (const auto& dir : nativePaths) env.AddNativeModulePath(dir);

    bool finished = false;
    lua_State* L = env.State();
    // arg as the standalone interpreter sets it: arg[0] the file, arg[1..] the rest.
    lua_createtable(L, static_cast<int>(args.size()), 1);
    for (size_t i = 0; i < args.size(); ++i) {
      lua_pushstring(L, args[i].c_str());
      lua_rawseti(L, -2, static_cast<lua_Integer>(i));
    }
    lua_setglobal(L, "arg");

    if (luaL_loadfilex(L, file.c_str(), "t") != LUA_OK) {
      std::fprintf(stderr, "emberhost script: %s\n", lua_tostring(L, -1));
      lua_pop(L, 1);
      engine::Log::RemoveSink(console);
      std::filesystem::remove_all(scratch);
      return 1;
    }
    auto chunk = script::LuaFunction::FromStack(L, -1);
    lua_pop(L, 1);
    try {
      // {n = count, ...}: the chunk's varargs, for table.unpack.
      lua_createtable(L, static_cast<int>(args.size()), 1);
      for (size_t i = 1; i < args.size(); ++i) {
        lua_pushstring(L, args[i].c_str());
        lua_rawseti(L, -2, static_cast<lua_Integer>(i));
      }
      lua_pushinteger(L, static_cast<lua_Integer>(args.size()) - 1);
      lua_setfield(L, -2, "n");
      auto argTable = script::LuaTable::FromStack(L, -1);
      lua_pop(L, 1);

      env.SetFunction("__emberhost_finish", [&](bool ok, script::LuaRef value) {
        finished = true;
        lua_State* T = env.State();
        value.Push(T);  // +1
        if (!ok) {
          const char* msg = lua_tostring(T, -1);
          // Not a log line, but masked as one: a script may fail with a credential in hand.
          std::fprintf(stderr, "%s\n",
                       msg ? engine::Log::Mask(msg).c_str() : "(error object is not a string)");
          status = 1;
        } else if (lua_isinteger(T, -1)) {
          status = static_cast<int>(lua_tointeger(T, -1));
        } else if (lua_isboolean(T, -1) && !lua_toboolean(T, -1)) {
          status = 1;
        } else {
          status = 0;
        }
        lua_pop(T, 1);
      });
      auto makeRunner = env.Eval<script::LuaFunction>(
          std::string("return function(c, a) local f = __emberhost_finish; "
                      "return (load([==[") +
          kRunner + "]==], '=runner'))(c, a, f) end");
      auto runner = makeRunner.Call<script::LuaFunction>(chunk, argTable);
      auto& host = engine.CreateSceneObject("ScriptHost").AddComponent<ScriptHost>();
      auto ended = std::make_shared<bool>(false);
      host.StartRoutine(RunMain(package || scripts ? &game : nullptr,
                                std::make_shared<script::CoroutineSteps>(std::move(runner)),
                                ended));
      engine.RunRealtime([&] { return finished || *ended; });
      if (!finished && engine.QuitRequested()) status = 0;
      engine.SendApplicationQuit();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "emberhost script: %s\n", e.what());
      status = 1;
    }
  }
  if (const uint64_t errors = engine::UncaughtErrorCount() - errorsBefore;
      errors > 0 && status == 0) {
    std::fprintf(stderr, "emberhost script: %llu script error%s logged; exit status 1\n",
                 static_cast<unsigned long long>(errors), errors == 1 ? "" : "s");
    status = 1;
  }
  engine::Log::RemoveSink(console);
  std::error_code ec;
  std::filesystem::remove_all(scratch, ec);
  return status;
}

}  // namespace eh::app
