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

// The script command's options, the folders made absolute.
struct ScriptSetup {
  std::vector<std::filesystem::path> luaPaths, nativePaths;
  std::optional<std::filesystem::path> package, scripts, caFile, device;
  std::optional<DebugAddress> debugAddress;
  bool debugWait = false;
  std::vector<std::string> args;  // FILE and the script's own arguments
};

// Both want the script hook to themselves: said before anything else on the line.
bool DebugWithProfile(const std::vector<std::string>& all) {
  bool debug = false, profile = false;
  for (size_t i = 0; i < all.size() && all[i].starts_with("--");
       i += all[i] == "--debug-wait" ? 1 : 2) {
    debug = debug || all[i] == "--debug";
    profile = profile || all[i] == "--profile";
  }
  return debug && profile;
}

// Parses and checks the command line; answers the exit status when it is bad.
std::optional<int> ReadScriptOptions(const std::vector<std::string>& all, ScriptSetup& setup) {
  auto bad = [](const std::string& message) {
    std::fprintf(stderr, "emberhost script: %s\n", message.c_str());
    return 2;
  };
  if (DebugWithProfile(all)) return bad("--debug and --profile cannot be used together");
  ScriptOptions o;
  auto parser = MakeScriptParser(o);
  if (auto status = Parse(*parser, all)) return *status;
  // Options come before FILE: an option-like word where FILE belongs is one this command
  // does not know.
  if (!parser->remaining().empty() && parser->remaining().front().starts_with("--")) {
    bad("unknown option '" + parser->remaining().front() + "'");
    PrintUsage(*parser, stderr);
    return 2;
  }
  setup.args = parser->remaining();
  if (o.package && o.scripts) {
    bad("give one --package or --scripts");
    PrintUsage(*parser, stderr);
    return 2;
  }
  auto folder = [&](const char* option, const std::string& dir) {
    if (!std::filesystem::is_directory(dir)) throw std::invalid_argument(option);
    return std::filesystem::absolute(dir);
  };
  try {
    for (const auto& d : o.luaPaths) setup.luaPaths.push_back(folder("--lua-path", d));
    for (const auto& d : o.nativePaths) setup.nativePaths.push_back(folder("--native-path", d));
    if (o.package) setup.package = folder("--package", *o.package);
    if (o.scripts) setup.scripts = folder("--scripts", *o.scripts);
  } catch (const std::invalid_argument& e) {
    return bad(std::string(e.what()) + " needs a folder");
  }
  setup.caFile = o.caFile;
  setup.device = o.device;
  setup.debugWait = o.debugWait;
  if (o.debug && !(setup.debugAddress = ParseDebugAddress(*o.debug)))
    return bad("--debug needs [HOST:]PORT");
  if (o.debugWait && !o.debug) return bad("--debug-wait needs --debug");
  if (setup.args.empty()) {
    PrintUsage(*parser, stderr);
    return 2;
  }
  const std::filesystem::path file = setup.args[0];
  if (!std::filesystem::is_regular_file(file)) return bad("no such file: " + file.string());
  if (IsPrecompiledFile(file))
    return bad(file.string() +
               " is a precompiled Lua chunk; emberhost script runs source files only "
               "(precompiled modules load only from a signed script archive)");
  return std::nullopt;
}

// arg as the standalone interpreter sets it: arg[-1] the interpreter, arg[0] the file,
// arg[1..] the rest.
void SetArgGlobal(lua_State* L, const std::vector<std::string>& args) {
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
}

// {n = count, ...}: the chunk's varargs, for table.unpack.
script::LuaTable ChunkArguments(lua_State* L, const std::vector<std::string>& args) {
  lua_createtable(L, static_cast<int>(args.size()), 1);
  for (size_t i = 1; i < args.size(); ++i) {
    lua_pushstring(L, args[i].c_str());
    lua_rawseti(L, -2, static_cast<lua_Integer>(i));
  }
  lua_pushinteger(L, static_cast<lua_Integer>(args.size()) - 1);
  lua_setfield(L, -2, "n");
  auto table = script::LuaTable::FromStack(L, -1);
  lua_pop(L, 1);
  return table;
}

// The process status from what the chunk ended with (on top of the stack).
int ChunkStatus(lua_State* L, bool ok) {
  if (!ok) {
    // Not a log line, but masked as one: a script may fail with a credential in hand.
    std::fprintf(stderr, "%s\n", engine::Log::Mask(ErrorText(L, -1)).c_str());
    return 1;
  }
  if (lua_isinteger(L, -1)) return static_cast<int>(lua_tointeger(L, -1));
  if (lua_isboolean(L, -1) && !lua_toboolean(L, -1)) return 1;
  return 0;
}

// The engine's configuration: the package's folders, as run takes them; without one, the
// working directory. The phone of --device is started here.
engine::EngineConfig ScriptEngineConfig(const ScriptSetup& s,
                                        const std::filesystem::path& scratch) {
  engine::EngineConfig cfg;
  cfg.persistentDataDir = scratch;
  const auto packageDir = s.package   ? *s.package
                          : s.scripts ? *s.scripts
                                      : std::filesystem::current_path();
  cfg.packagedAssetsDir = s.package ? packageDir / "assets" : packageDir;
  cfg.appDataDir = packageDir;
  cfg.resourcesDir = packageDir / "resources";
  if (s.scripts) cfg.scriptSourceDir = *s.scripts;
  if (s.device) {
    // The simulated phone of the profile, as `run --device` has it.
    cfg.platformServices = StartPhone(s.device, true);
  } else {
    cfg.platformServices = platform::MakeDesktopPlatform();
    InstallSimulatedSdks("", "", false);
  }
  return cfg;
}

// The main script's kind of environment, with what a script tool gets on top: modules next
// to the script and in the --lua-path folders, native modules only from the --native-path
// folders (never the working directory), print on standard output. Answers the folders
// the debugger maps chunks to.
std::vector<std::string> PrepareScriptEnv(script::LuaEnv& env, ScriptSetup& s) {
  env.RegisterBuiltin("protobuf.c", &script::LuaMain::LoadProtobuf);
  s.luaPaths.insert(s.luaPaths.begin(), std::filesystem::absolute(s.args[0]).parent_path());
  std::vector<std::string> sourceFolders;
  for (const auto& dir : s.luaPaths) sourceFolders.push_back(dir.string());
  if (s.scripts) sourceFolders.push_back(s.scripts->string());
  env.AddLoader(script::LooseFileLoader(s.luaPaths));
  for (const auto& dir : s.nativePaths) env.AddNativeModulePath(dir);
  // print writes plain lines to standard output, as the standalone interpreter does, so
  // script tools can be piped; the host's log stays on standard error.
  lua_pushcfunction(env.State(), &PrintToStdout);
  lua_setglobal(env.State(), "print");
  SetArgGlobal(env.State(), s.args);
  return sourceFolders;
}

// The chunk wrapped in the runner: a function for the routine to run.
script::LuaFunction MakeRunner(script::LuaEnv& env, const script::LuaFunction& chunk,
                               const script::LuaTable& args,
                               std::function<void(bool, script::LuaRef)> finish) {
  env.SetFunction("__emberhost_finish", std::move(finish));
  lua_pushcfunction(env.State(), &UncaughtError);
  lua_setglobal(env.State(), "__emberhost_uncaught");
  auto makeRunner = env.Eval<script::LuaFunction>(
      std::string("local f, h = __emberhost_finish, __emberhost_uncaught; "
                  "__emberhost_finish, __emberhost_uncaught = nil, nil; "
                  "return function(c, a) return (load([==[") +
      kRunner + "]==], '=runner'))(c, a, f, h) end");
  return makeRunner.Call<script::LuaFunction>(chunk, args);
}

// Runs the loaded chunk on the frame loop until it ends or a signal stops it; answers the
// status.
int RunChunk(engine::Engine& engine, script::LuaMain& game, const ScriptSetup& s,
             const script::LuaFunction& chunk, const std::vector<std::string>& sourceFolders) {
  script::LuaEnv& env = *game.Env();
  int status = 1;
  bool finished = false;
  auto runner = MakeRunner(
      env, chunk, ChunkArguments(env.State(), s.args), [&](bool ok, script::LuaRef value) {
        finished = true;
        lua_State* T = env.State();
        value.Push(T);  // +1
        // os.exit: the quit path follows, quietly
        status = engine.ExitStatus() ? *engine.ExitStatus() : ChunkStatus(T, ok);
        lua_pop(T, 1);
      });
  std::unique_ptr<DebugServer> debug;
  if (s.debugAddress) {
    debug = std::make_unique<DebugServer>(*s.debugAddress, ChunkSourceMap(sourceFolders));
    if (s.debugWait) {
      engine::Log::Info("Waiting for a debugger client (--debug-wait)");
      debug->WaitForConfiguration({});
    }
  }
  auto& host = engine.CreateSceneObject("ScriptHost").AddComponent<ScriptHost>();
  auto ended = std::make_shared<bool>(false);
  auto steps = std::make_shared<script::CoroutineSteps>(std::move(runner));
  host.StartRoutine(RunMain(s.package || s.scripts ? &game : nullptr, steps, ended));
  InstallQuitSignals();
  if (debug) debug->SetQuitCheck([] { return QuitSignalCount() > 0; });
  engine.RunRealtime([&] {
    if (s.device) AdvancePhone(engine.Time());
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
  return status;
}

// A scratch persistent data folder, removed afterwards, so scripts can write files; the
// console sink for the host's log.
class ScriptScratch {
 public:
  ScriptScratch() : console_(std::make_shared<engine::ConsoleSink>(false)) {
    engine::Log::AddSink(console_);
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() / ("emberhost-script-" + std::to_string(rd()));
    std::filesystem::create_directories(dir_);
  }
  ~ScriptScratch() {
    engine::Log::RemoveSink(console_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::shared_ptr<engine::ConsoleSink> console_;
  std::filesystem::path dir_;
};

// Runs the script, its options checked.
int RunScript(ScriptSetup& s) {
  ScriptScratch scratch;
  RegisterBindings();
  int status = 1;
  // Errors that nothing caught (in callbacks, hooks, queued work) fail the run as a raising
  // chunk does, so a test whose callback failed never passes.
  const uint64_t errorsBefore = engine::UncaughtErrorCount();
  {
    engine::EngineConfig cfg;
    try {
      cfg = ScriptEngineConfig(s, scratch.dir());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "emberhost script: %s\n", e.what());
      return 2;
    }
    engine::Engine engine(cfg);
    if (s.device) engine.SetBackKeyTaker(PhoneBackKeyTaker());
    if (s.caFile) {
      try {
        engine.Service<engine::WebRequests>().TrustExtraCa(*s.caFile);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "emberhost script: --ca-file: %s\n", e.what());
        return 2;
      }
    }
    // The work queue first, as the application host starts it: sockets and other threads
    // reach the script only through it.
    net::Loom::Initialize();
    // With a package or source folder its module source and GetProtoFile come on top of
    // what every script gets.
    script::LuaMain game(boot::MainValue::Paths());
    const auto sourceFolders = PrepareScriptEnv(*game.Env(), s);
    lua_State* L = game.Env()->State();
    if (luaL_loadfilex(L, s.args[0].c_str(), "t") != LUA_OK) {
      std::fprintf(stderr, "emberhost script: %s\n", lua_tostring(L, -1));
      lua_pop(L, 1);
      return 1;
    }
    auto chunk = script::LuaFunction::FromStack(L, -1);
    lua_pop(L, 1);
    try {
      status = RunChunk(engine, game, s, chunk, sourceFolders);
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
  return status;
}

}  // namespace

int ScriptCommand(const std::vector<std::string>& all) {
  ScriptSetup setup;
  if (auto status = ReadScriptOptions(all, setup)) return *status;
  return RunScript(setup);
}

}  // namespace eh::app
