#include "script/lua/LuaEnv.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include "script/lua/Bind.h"
#include "script/lua/BindingRegistry.h"
#include "script/lua/Debugger.h"
#include "script/lua/HostHooks.h"
#include "script/lua/Interrupt.h"

namespace eh::script {

using detail::CoreOf;
using detail::EnvCore;

namespace {

int Panic(lua_State* L) {
  const char* msg = lua_tostring(L, -1);
  HostLog(HostLogLevel::Error, std::string("Lua panic (unprotected error): ") + (msg ? msg : "?"));
  std::abort();
}

// Searcher over the host loaders: upvalue 1 is the loader's index in EnvCore::loaders,
// upvalue 2 whether it may answer precompiled chunks. Answers (chunk, source name) when a
// loader has the module, else the places the loader looked.
int LoaderSearcher(lua_State* L) {
  int n;
  int status = LUA_OK;
  try {
    EnvCore* core = CoreOf(L);
    auto index = static_cast<size_t>(lua_tointeger(L, lua_upvalueindex(1)));
    std::string module(detail::GetStringView(L, 1));
    ModuleLookup lookup;
    if (index < core->loaders.size() && core->loaders[index]) lookup = core->loaders[index](module);
    if (!lookup.found) {
      // require puts "\n\t" before each searcher's text; the lines inside are ours.
      std::string tried;
      for (const auto& place : lookup.tried) tried += (tried.empty() ? "" : "\n\t") + place;
      if (tried.empty()) tried = "no module '" + module + "' among the host's scripts";
      lua_pushlstring(L, tried.data(), tried.size());
      n = 1;
    } else {
      const std::string& code = lookup.found->code;
      std::string chunkName = "@" + lookup.found->source;
      const char* mode = lua_toboolean(L, lua_upvalueindex(2)) ? "bt" : "t";
      status = luaL_loadbufferx(L, code.data(), code.size(), chunkName.c_str(), mode);
      if (status != LUA_OK) {
        const std::string& source = lookup.found->source;
        core->pendingError = "error loading module '" + module + "'" +
                             (source != module ? " from file '" + source + "'" : "") + ":\n\t" +
                             (lua_tostring(L, -1) ? lua_tostring(L, -1) : "?");
        n = -1;
      } else {
        lua_pushlstring(L, chunkName.data(), chunkName.size());
        n = 2;
      }
    }
  } catch (...) {
    n = detail::RecordException(L, "require", detail::CallKind::Function);
  }
  if (n < 0) detail::RaisePending(L);
  return n;
}

// Lua's own package.loadlib, the one way to open a native library. Scripts never see it;
// the host keeps it for the folders named with AddNativeModulePath. The same function
// for every state, so one process-wide copy serves all.
std::atomic<lua_CFunction> g_loadlib{nullptr};

// Leaves require only the built-in modules (package.preload) and the loaders the host
// adds: nothing is read from the working directory or the system's Lua paths, and no
// native library can be opened by a script.
void RestrictModuleSources(lua_State* L) {
  EH_LUA_STACK_CHECK(L, 0);
  lua_getglobal(L, "package");     // +1
  lua_getfield(L, -1, "loadlib");  // +1
  if (lua_CFunction f = lua_tocfunction(L, -1)) g_loadlib.store(f);
  lua_pop(L, 1);
  lua_pushnil(L);
  lua_setfield(L, -2, "loadlib");
  lua_pushliteral(L, "");
  lua_setfield(L, -2, "path");
  lua_pushliteral(L, "");
  lua_setfield(L, -2, "cpath");
  lua_getfield(L, -1, "searchers");  // +1
  for (auto i = static_cast<lua_Integer>(lua_rawlen(L, -1)); i > 1; --i) {
    lua_pushnil(L);
    lua_rawseti(L, -2, i);
  }
  lua_pop(L, 2);
}

// For module `name`, pushes the first <dir>/<name, dots as "/">.so that exists and the
// name of its open function ("luaopen_" + name up to a "-", dots as "_"): answers 2.
// Without one, pushes the searcher's "not found" lines: answers 1.
int PushNativeCandidate(lua_State* L) {
  const std::string name(detail::GetStringView(L, 1));
  const LuaEnv* env = LuaEnv::From(L);
  std::string notFound;
  // A "/" or NUL would let the name leave the folders.
  if (env && !name.empty() && name.find_first_of(std::string_view("/\0", 2)) == std::string::npos) {
    std::string rel = name;
    for (char& c : rel)
      if (c == '.') c = '/';
    for (const std::string& dir : env->NativeModulePaths()) {
      const std::string file = dir + "/" + rel + ".so";
      std::error_code ec;
      if (std::filesystem::is_regular_file(file, ec)) {
        std::string open = "luaopen_" + name.substr(0, name.find('-'));
        for (char& c : open)
          if (c == '.') c = '_';
        lua_pushlstring(L, file.data(), file.size());
        lua_pushlstring(L, open.data(), open.size());
        return 2;
      }
      // require puts "\n\t" before each searcher's text; the lines inside are ours.
      if (!notFound.empty()) notFound += "\n\t";
      notFound += "no file '" + file + "'";
    }
  }
  if (notFound.empty()) notFound = "no native module '" + name + "'";
  lua_pushlstring(L, notFound.data(), notFound.size());
  return 1;
}

// Searcher over the folders of AddNativeModulePath, asked after every other one.
int NativeSearcher(lua_State* L) {
  int n;
  try {
    n = PushNativeCandidate(L);
  } catch (...) {
    n = detail::RecordException(L, "require", detail::CallKind::Function);
  }
  if (n < 0) detail::RaisePending(L);
  if (n == 1) return 1;
  // Stack: name, file, open function name. Only plain values below: loadlib may raise.
  lua_CFunction loadlib = g_loadlib.load();
  if (!loadlib)
    return luaL_error(L, "module '%s': this Lua cannot open native libraries", lua_tostring(L, 1));
  lua_pushcfunction(L, loadlib);  // +1
  lua_pushvalue(L, 2);
  lua_pushvalue(L, 3);
  lua_call(L, 2, 2);  // the opener, or nil and a message
  if (!lua_isnil(L, -2)) {
    lua_pop(L, 1);
    lua_pushvalue(L, 2);  // the file, the loader's second argument
    return 2;
  }
  return luaL_error(L, "error loading module '%s' from file '%s':\n\t%s", lua_tostring(L, 1),
                    lua_tostring(L, 2), lua_tostring(L, -1));
}

// os.exit under a frame loop ends the run through its quit path, as a quit request does:
// the host is asked to quit with the status and the script unwinds (by an error no
// handler reports). Upvalue 1 is Lua's own os.exit, still used where no loop runs.
int HostExit(lua_State* L) {
  const HostHooks& host = CurrentHostHooks();
  if (!host.exitsThroughHost()) {
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, 0);
    return 0;
  }
  int status = EXIT_SUCCESS;
  if (lua_isboolean(L, 1))
    status = lua_toboolean(L, 1) ? EXIT_SUCCESS : EXIT_FAILURE;
  else if (!lua_isnoneornil(L, 1))
    status = static_cast<int>(luaL_checkinteger(L, 1));
  host.requestExit(status);
  lua_pushlightuserdata(L, detail::ExitSentinel());
  return lua_error(L);
}

void InstallHostExit(lua_State* L) {
  EH_LUA_STACK_CHECK(L, 0);
  lua_getglobal(L, "os");  // +1
  if (lua_istable(L, -1)) {
    lua_getfield(L, -1, "exit");  // +1
    lua_pushcclosure(L, &HostExit, 1);
    lua_setfield(L, -2, "exit");
  }
  lua_pop(L, 1);
}

std::atomic<engine::CreatorTag> g_nextCreatorTag{1};

// Lua runs a precompiled chunk without checking its code, so crafted bytes can corrupt
// memory: the base library's load and loadfile read source text only, whatever mode a
// script asks for (upvalue 1: Lua's own function, upvalue 2: the index of its mode
// argument). Precompiled modules reach a state only through a loader added for them.
int TextOnlyLoad(lua_State* L) {
  const int modeArg = static_cast<int>(lua_tointeger(L, lua_upvalueindex(2)));
  // The arguments are checked here, so that an error names this function (as "load" or
  // "loadfile") rather than the one called below.
  if (modeArg == 3) {  // load(chunk [, chunkname [, mode [, env]]])
    if (!lua_isstring(L, 1)) luaL_checktype(L, 1, LUA_TFUNCTION);
    luaL_optstring(L, 2, nullptr);
  } else {  // loadfile([filename [, mode [, env]]])
    luaL_optstring(L, 1, nullptr);
  }
  luaL_optstring(L, modeArg, nullptr);
  if (lua_gettop(L) < modeArg) lua_settop(L, modeArg);
  lua_pushliteral(L, "t");
  lua_replace(L, modeArg);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
  return lua_gettop(L);
}

int DofileResults(lua_State* L, int, lua_KContext) {
  return lua_gettop(L) - 1;  // everything above the file name
}

// dofile as Lua's own (the chunk may yield), over source text only.
int TextOnlyDofile(lua_State* L) {
  const char* file = luaL_optstring(L, 1, nullptr);
  lua_settop(L, 1);
  if (luaL_loadfilex(L, file, "t") != LUA_OK) return lua_error(L);
  lua_callk(L, 0, LUA_MULTRET, 0, &DofileResults);
  return DofileResults(L, 0, 0);
}

void LoadSourceTextOnly(lua_State* L) {
  EH_LUA_STACK_CHECK(L, 0);
  for (auto [name, modeArg] : {std::pair{"load", 3}, std::pair{"loadfile", 2}}) {
    lua_getglobal(L, name);  // +1: Lua's own
    lua_pushinteger(L, modeArg);
    lua_pushcclosure(L, &TextOnlyLoad, 2);
    lua_setglobal(L, name);
  }
  lua_pushcfunction(L, &TextOnlyDofile);
  lua_setglobal(L, "dofile");
}

// Protected helpers for globals: _G's __index may run a lazy binder.
int GetGlobalThunk(lua_State* L) {
  lua_getglobal(L, lua_tostring(L, 1));
  return 1;
}

}  // namespace

LuaEnv::LuaEnv(Bindings bindings, ApiDocs* docs) : core_(std::make_shared<EnvCore>()), docs_(docs) {
  lua_State* L = luaL_newstate();
  if (!L) throw std::bad_alloc();
  core_->L = L;
  core_->alive = true;
  core_->owner = detail::ThreadToken();
  core_->env = this;
  core_->handle = detail::TakeCoreHandle(L, core_->owner);
  core_->creatorTag = g_nextCreatorTag.fetch_add(1);
  *static_cast<EnvCore**>(lua_getextraspace(L)) = core_.get();
  lua_atpanic(L, &Panic);
  luaL_openlibs(L);
  detail::RegisterInterruptible(L);
  RestrictModuleSources(L);
  InstallHostExit(L);
  LoadSourceTextOnly(L);
  ScriptDebugger::Instance().OnStateOpened(L);

  // The identity cache: host object address -> its userdata, weak so it never keeps one.
  lua_newtable(L);
  lua_createtable(L, 0, 1);
  lua_pushliteral(L, "v");
  lua_setfield(L, -2, "__mode");
  lua_setmetatable(L, -2);
  core_->cacheRef = luaL_ref(L, LUA_REGISTRYINDEX);
  lua_createtable(L, core_->freshLimit, 0);
  lua_createtable(L, 0, 1);
  lua_pushliteral(L, "v");
  lua_setfield(L, -2, "__mode");
  lua_setmetatable(L, -2);
  core_->freshRef = luaL_ref(L, LUA_REGISTRYINDEX);

  try {
    detail::InstallLazyLookup(L);
    BindingRegistry::ApplyCore(*this);
    if (bindings == Bindings::Registered) BindingRegistry::ApplyAll(*this);
  } catch (...) {
    Dispose();
    throw;
  }
}

LuaEnv::~LuaEnv() {
  Dispose();
}

void LuaEnv::DestroyCreated() {
  if (!core_->alive) return;
  detail::CheckThread(*core_);
  CurrentHostHooks().destroyCreated(core_->creatorTag);
}

void LuaEnv::Dispose() {
  if (!core_->alive) return;
  detail::CheckThread(*core_);
  // What the scripts made goes first, while they can still answer its hooks (where the
  // engine is inside a frame, its hooks run at the frame's end: LuaMainBase waits for them).
  DestroyCreated();
  // Mark dead first: references released while the state closes (host objects dropped
  // by __gc, holding script callbacks) must not touch it.
  core_->alive = false;
  core_->handle->epoch.fetch_add(1, std::memory_order_release);
  lua_State* L = core_->L;
  detail::UnregisterInterruptible(L);  // before closing: a signal may reach it until then
  ScriptDebugger::Instance().OnStateClosed(L);
  lua_close(L);
  detail::GiveBackCoreHandle(core_->handle);
  core_->handle = nullptr;
  core_->L = nullptr;
  core_->arena.Clear();  // the bindings' callables and accessors: nothing can reach them now
  core_->loaders.clear();
  core_->classes.clear();
  core_->byType.clear();
  core_->lastPushed = nullptr;
  core_->lightNames.clear();
}

LuaEnv* LuaEnv::From(lua_State* L) {
  EnvCore* c = CoreOf(L);
  return c && c->alive ? c->env : nullptr;
}

lua_State* LuaEnv::Checked() const {
  detail::CheckThread(*core_);
  if (!core_->alive) throw LuaError("the Lua environment has been disposed");
  return core_->L;
}

void LuaEnv::AddLoader(Loader loader, Chunks chunks) {
  AddLoader(
      [loader = std::move(loader)](const std::string& module) {
        ModuleLookup lookup;
        if (auto code = loader(module))
          lookup.found = FoundModule{std::move(*code), module};
        else
          lookup.tried.push_back("no module '" + module + "' in the host's loader");
        return lookup;
      },
      chunks);
}

void LuaEnv::AddLoader(SourceLoader loader, Chunks chunks) {
  lua_State* L = Checked();
  EH_LUA_STACK_CHECK(L, 0);
  size_t index = core_->loaders.size();
  core_->loaders.push_back(std::move(loader));
  lua_getglobal(L, "package");
  lua_getfield(L, -1, "searchers");  // package, searchers
  // Insert after the preload searcher and the loaders added before this one.
  auto pos = static_cast<lua_Integer>(2 + index);
  auto n = static_cast<lua_Integer>(lua_rawlen(L, -1));
  for (lua_Integer i = n; i >= pos; --i) {
    lua_rawgeti(L, -1, i);
    lua_rawseti(L, -2, i + 1);
  }
  lua_pushinteger(L, static_cast<lua_Integer>(index));
  lua_pushboolean(L, chunks == Chunks::SourceOrPrecompiled);
  lua_pushcclosure(L, &LoaderSearcher, 2);
  lua_rawseti(L, -2, pos);
  lua_pop(L, 2);
}

void LuaEnv::AddNativeModulePath(const std::filesystem::path& dir) {
  lua_State* L = Checked();
  EH_LUA_STACK_CHECK(L, 0);
  const bool first = nativePaths_.empty();
  nativePaths_.push_back(dir.string());
  if (!first) return;
  lua_getglobal(L, "package");
  lua_getfield(L, -1, "searchers");  // package, searchers
  lua_pushcfunction(L, &NativeSearcher);
  lua_rawseti(L, -2, static_cast<lua_Integer>(lua_rawlen(L, -2)) + 1);
  lua_pop(L, 2);
}

void LuaEnv::RegisterBuiltin(const std::string& name, lua_CFunction opener) {
  lua_State* L = Checked();
  EH_LUA_STACK_CHECK(L, 0);
  luaL_getsubtable(L, LUA_REGISTRYINDEX, LUA_PRELOAD_TABLE);
  lua_pushcfunction(L, opener);
  lua_setfield(L, -2, name.c_str());
  lua_pop(L, 1);
}

void LuaEnv::SetGlobalFromTop(std::string_view name) {
  lua_State* L = core_->L;
  lua_pushglobaltable(L);
  lua_pushlstring(L, name.data(), name.size());
  lua_rotate(L, -3, -1);  // _G, name, value
  lua_rawset(L, -3);
  lua_pop(L, 1);
}

void LuaEnv::PushGlobal(std::string_view name) {
  lua_State* L = core_->L;
  int base = lua_gettop(L);
  detail::PushMessageHandler(L);
  lua_pushcfunction(L, &GetGlobalThunk);
  lua_pushlstring(L, name.data(), name.size());
  if (lua_pcall(L, 1, 1, base + 1) != LUA_OK) detail::ThrowCallError(L);
  lua_remove(L, base + 1);  // the handler; the value stays
}

LuaTable LuaEnv::NewTable() {
  lua_State* L = Checked();
  EH_LUA_STACK_CHECK(L, 0);
  lua_newtable(L);
  LuaTable t = LuaTable::FromStack(L, -1);
  lua_pop(L, 1);
  return t;
}

void LuaEnv::LoadChunk(std::string_view code, const std::string& chunkName) {
  lua_State* L = core_->L;
  int base = lua_gettop(L);
  detail::PushMessageHandler(L);
  // The host's own chunks are source text too.
  if (luaL_loadbufferx(L, code.data(), code.size(), chunkName.c_str(), "t") != LUA_OK) {
    std::string msg = lua_tostring(L, -1) ? lua_tostring(L, -1) : "chunk failed to load";
    lua_settop(L, base);
    throw LuaError(std::move(msg));
  }
}

void LuaEnv::DoString(std::string_view code, const std::string& chunkName) {
  lua_State* L = Checked();
  EH_LUA_STACK_CHECK(L, 0);
  LoadChunk(code, chunkName);      // +2: message handler, chunk
  detail::FinishCall<void>(L, 0);  // -2
}

namespace {

// A collection step as a profiler sees it: a span, with the kilobytes in use before it.
void TracedGc(lua_State* L, std::string_view name, int what) {
  const HostHooks& host = CurrentHostHooks();
  if (!host.tracing()) {
    lua_gc(L, what, 0);
    return;
  }
  host.traceBegin(name, lua_gc(L, LUA_GCCOUNT));
  lua_gc(L, what, 0);
  host.traceEnd();
}

}  // namespace

void LuaEnv::GcStep() {
  TracedGc(Checked(), "gc step", LUA_GCSTEP);
}
void LuaEnv::FullGc() {
  TracedGc(Checked(), "full gc", LUA_GCCOLLECT);
}
int LuaEnv::MemoryKb() const {
  return lua_gc(Checked(), LUA_GCCOUNT);
}

}  // namespace eh::script
