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
// it with status 0, os.exit(status) with that status. An error logged from a callback, hook or
// queued work (message and traceback) turns a status of 0 into 1. However it ends, the quit path
// runs: the quit notification, then every object the script made is destroyed with its hooks,
// and the scratch data folder is removed. SIGINT or SIGTERM interrupts the script code running
// then (its error "interrupted" with the position, on stderr) and ends the run the same way,
// with status 128 + the signal; a second one ends the process at once.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>

#include "app/Bindings.h"
#include "app/ChunkSourceMap.h"
#include "app/CommandLine.h"
#include "app/Commands.h"
#include "app/DebugServer.h"
#include "app/Phone.h"
#include "app/QuitSignals.h"
#include "boot/MainValue.h"
#include "engine/Engine.h"
#include "engine/Error.h"
#include "engine/Log.h"
#include "engine/WebRequest.h"
#include "engine/lua/LuaRoutine.h"
#include "net/Loom.h"
#include "platform/desktop/DesktopPlatform.h"
#include "script/LooseFileLoader.h"
#include "script/LuaMain.h"
#include "script/lua/Debugger.h"
#include "script/lua/Interrupt.h"
#include "script/lua/LuaEnv.h"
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
local chunk, args, finish, handler = ...
return function()
  local r = table.pack(xpcall(chunk, handler, table.unpack(args, 1, args.n)))
  if r[1] then finish(true, r[2]) else finish(false, r[2]) end
end
)";

// print for a script tool: its arguments through tostring, tabs between, a line on
// standard output, flushed as the standalone interpreter's is.
int PrintToStdout(lua_State* L) {
  const int n = lua_gettop(L);
  for (int i = 1; i <= n; ++i) {
    size_t len = 0;
    const char* s = luaL_tolstring(L, i, &len);  // +1
    if (i > 1) std::fputc('\t', stdout);
    std::fwrite(s, 1, len, stdout);
    lua_pop(L, 1);
  }
  std::fputc('\n', stdout);
  std::fflush(stdout);
  return 0;
}

// An error value as the standalone interpreter shows it: a string as it is, an object by
// its __tostring, anything else by its type. The value stays on the stack.
int ToStringOf(lua_State* L) {
  luaL_tolstring(L, 1, nullptr);
  return 1;
}

std::string ErrorText(lua_State* L, int idx) {
  idx = lua_absindex(L, idx);
  if (lua_type(L, idx) == LUA_TSTRING) return lua_tostring(L, idx);
  if (luaL_getmetafield(L, idx, "__tostring") != LUA_TNIL) {  // +1
    lua_pop(L, 1);
    // Protected: a failing __tostring must not unwind through this C++ frame.
    lua_pushcfunction(L, &ToStringOf);
    lua_pushvalue(L, idx);
    const bool ok = lua_pcall(L, 1, 1, 0) == LUA_OK;  // +1: the text or the error
    std::string text = ok && lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1)
                                                            : "(error object's __tostring failed)";
    lua_pop(L, 1);
    return text;
  }
  return std::string("(error object is a ") + luaL_typename(L, idx) + " value)";
}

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

// The runner's message handler: debug.traceback, after an attached debugger has stopped
// on the error (nothing in the script caught it).
int UncaughtError(lua_State* L) {
  if (lua_type(L, 1) == LUA_TSTRING || lua_type(L, 1) == LUA_TNUMBER)
    script::ScriptDebugger::Instance().OnError(L, false, lua_tostring(L, 1));
  if (!lua_isstring(L, 1) && !lua_isnil(L, 1)) return 1;  // as debug.traceback does
  const char* msg = lua_tostring(L, 1);
  script::PushErrorTraceback(L, L, msg ? msg : "", 1);
  if (msg) {  // "<message>\n<traceback>", as debug.traceback writes it
    lua_pushstring(L, msg);
    lua_pushliteral(L, "\n");
    lua_rotate(L, -3, 2);
    lua_concat(L, 3);
  }
  // The traceback ends at the script's own first frame: the runner and its xpcall are
  // the host's, and nothing a script author can open.
  size_t len = 0;
  const char* t = lua_tolstring(L, -1, &len);
  const std::string_view text(t, len);
  if (const auto cut = text.find("\n\t[C]: in function 'xpcall'"); cut != std::string_view::npos)
    lua_pushlstring(L, t, cut);
  return 1;
}

}  // namespace

int ScriptCommand(const std::vector<std::string>& all) {
  // Options come before FILE; everything after it belongs to the script.
  std::vector<std::filesystem::path> luaPaths, nativePaths;
  std::optional<std::filesystem::path> package, scripts, caFile, device;
  size_t first = 0;
  std::optional<DebugAddress> debugAddress;
  bool debugWait = false;
  {
    // Both want the script hook to themselves.
    bool debug = false, profile = false;
    for (size_t i = 0; i < all.size() && all[i].starts_with("--");
         i += all[i] == "--debug-wait" ? 1 : 2) {
      debug = debug || all[i] == "--debug";
      profile = profile || all[i] == "--profile";
    }
    if (debug && profile) {
      std::fputs("emberhost script: --debug and --profile cannot be used together\n", stderr);
      return 2;
    }
  }
  while (first < all.size() && all[first].starts_with("--")) {
    const std::string& opt = all[first];
    if (opt == "--debug-wait") {
      debugWait = true;
      ++first;
      continue;
    }
    if (opt == "--debug") {
      if (first + 1 >= all.size() || !(debugAddress = ParseDebugAddress(all[first + 1]))) {
        std::fputs("emberhost script: --debug needs [HOST:]PORT\n", stderr);
        return 2;
      }
      first += 2;
      continue;
    }
    if (opt == "--ca-file" || opt == "--device") {
      if (first + 1 >= all.size()) {
        std::fprintf(stderr, "emberhost script: %s needs a file\n", opt.c_str());
        return 2;
      }
      (opt == "--ca-file" ? caFile : device) = all[first + 1];
      first += 2;
      continue;
    }
    if (!FindOption(ScriptSpec(), opt)) {
      std::fprintf(stderr, "emberhost script: unknown option '%s'\n", opt.c_str());
      PrintUsage(ScriptSpec(), stderr);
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
        std::fputs("emberhost script: give one --package or --scripts\n", stderr);
        PrintUsage(ScriptSpec(), stderr);
        return 2;
      }
      (opt == "--package" ? package : scripts) = dir;
    }
    first += 2;
  }
  const std::vector<std::string> args(all.begin() + static_cast<std::ptrdiff_t>(first), all.end());
  if (debugWait && !debugAddress) {
    std::fputs("emberhost script: --debug-wait needs --debug\n", stderr);
    return 2;
  }
  if (args.empty()) {
    PrintUsage(ScriptSpec(), stderr);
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
    if (device) {
      // The simulated phone of the profile, as `run --device` has it.
      try {
        cfg.platformServices = StartPhone(device, true);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "emberhost script: %s\n", e.what());
        engine::Log::RemoveSink(console);
        std::filesystem::remove_all(scratch);
        return 2;
      }
    } else {
      cfg.platformServices = platform::MakeDesktopPlatform();
      InstallSimulatedSdks("", "", false);
    }
    engine::Engine engine(cfg);
    if (device) engine.SetBackKeyTaker(PhoneBackKeyTaker());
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
    std::vector<std::string> sourceFolders;
    for (const auto& dir : luaPaths) sourceFolders.push_back(dir.string());
    if (scripts) sourceFolders.push_back(scripts->string());
    env.AddLoader(script::LooseFileLoader(std::move(luaPaths)));
    for (const auto& dir : nativePaths) env.AddNativeModulePath(dir);
    // print writes plain lines to standard output, as the standalone interpreter does, so
    // script tools can be piped; the host's log stays on standard error.
    lua_pushcfunction(env.State(), &PrintToStdout);
    lua_setglobal(env.State(), "print");

    bool finished = false;
    lua_State* L = env.State();
    // arg as the standalone interpreter sets it: arg[-1] the interpreter, arg[0] the file,
    // arg[1..] the rest.
    lua_createtable(L, static_cast<int>(args.size()), 2);
    std::error_code selfError;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", selfError);
    lua_pushstring(L, selfError ? "emberhost" : self.c_str());
    lua_rawseti(L, -2, -1);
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
        if (engine.ExitStatus()) {
          status = *engine.ExitStatus();  // os.exit: the quit path follows, quietly
        } else if (!ok) {
          // Not a log line, but masked as one: a script may fail with a credential in hand.
          std::fprintf(stderr, "%s\n", engine::Log::Mask(ErrorText(T, -1)).c_str());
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
      lua_pushcfunction(L, &UncaughtError);
      lua_setglobal(L, "__emberhost_uncaught");
      auto makeRunner = env.Eval<script::LuaFunction>(
          std::string("local f, h = __emberhost_finish, __emberhost_uncaught; "
                      "__emberhost_finish, __emberhost_uncaught = nil, nil; "
                      "return function(c, a) return (load([==[") +
          kRunner + "]==], '=runner'))(c, a, f, h) end");
      auto runner = makeRunner.Call<script::LuaFunction>(chunk, argTable);
      std::unique_ptr<DebugServer> debug;
      if (debugAddress) {
        debug = std::make_unique<DebugServer>(*debugAddress, ChunkSourceMap(sourceFolders));
        if (debugWait) {
          engine::Log::Info("Waiting for a debugger client (--debug-wait)");
          debug->WaitForConfiguration({});
        }
      }
      auto& host = engine.CreateSceneObject("ScriptHost").AddComponent<ScriptHost>();
      auto ended = std::make_shared<bool>(false);
      auto steps = std::make_shared<script::CoroutineSteps>(std::move(runner));
      host.StartRoutine(RunMain(package || scripts ? &game : nullptr, steps, ended));
      InstallQuitSignals();
      if (debug) debug->SetQuitCheck([] { return QuitSignalCount() > 0; });
      engine.RunRealtime([&] {
        if (device) AdvancePhone(engine.Time());
        if (debug) debug->Poll();
        return finished || *ended || QuitSignalCount() > 0;
      });
      if (auto exit = engine.ExitStatus())
        status = *exit;
      else if (!finished && engine.QuitRequested())
        status = 0;
      if (const int sig = FirstQuitSignal()) {
        // Stopped from outside: a script that was running said where with its own error;
        // one that was waiting says where it waited.
        if (!finished)
          std::fprintf(stderr, "emberhost script: interrupted while waiting\n%s\n",
                       steps->Traceback().c_str());
        status = 128 + sig;
      }
      // An interrupt that found no script running must not cut the quit notification short.
      script::DisarmInterrupt();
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
