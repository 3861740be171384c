#include "script/lua/LuaEnv.h"

#include <cstdlib>
#include <string>

#include "engine/Log.h"
#include "script/lua/Bind.h"
#include "script/lua/BindingRegistry.h"
#include "script/lua/EngineBinding.h"
#include "script/lua/LuaRoutine.h"

namespace eh::script {

using detail::CoreOf;
using detail::EnvCore;

namespace {

int Panic(lua_State* L) {
  const char* msg = lua_tostring(L, -1);
  engine::Log::Error(std::string("Lua panic (unprotected error): ") + (msg ? msg : "?"));
  std::abort();
}

// Searcher over the host loaders: upvalue 1 is the loader's index in EnvCore::loaders.
// Answers (chunk, name) when a loader has the module, else a "no module" line.
int LoaderSearcher(lua_State* L) {
  int n;
  int status = LUA_OK;
  try {
    EnvCore* core = CoreOf(L);
    auto index = static_cast<size_t>(lua_tointeger(L, lua_upvalueindex(1)));
    std::string module(detail::GetStringView(L, 1));
    std::optional<std::string> code;
    if (index < core->loaders.size() && core->loaders[index]) code = core->loaders[index](module);
    if (!code) {
      lua_pushfstring(L, "no module '%s' in host loader #%d", module.c_str(), static_cast<int>(index + 1));
      n = 1;
    } else {
      std::string chunkName = "@" + module;
      status = luaL_loadbuffer(L, code->data(), code->size(), chunkName.c_str());
      if (status != LUA_OK) {
        core->pendingError = "error loading module '" + module + "' from host loader:\n\t" +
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

// Protected helpers for globals: _G's __index may run a lazy binder.
int GetGlobalThunk(lua_State* L) {
  lua_getglobal(L, lua_tostring(L, 1));
  return 1;
}

}  // namespace

LuaEnv::LuaEnv(Bindings bindings) : core_(std::make_shared<EnvCore>()) {
  lua_State* L = luaL_newstate();
  if (!L) throw std::bad_alloc();
  core_->L = L;
  core_->alive = true;
  core_->owner = detail::ThreadToken();
  core_->env = this;
  *static_cast<EnvCore**>(lua_getextraspace(L)) = core_.get();
  lua_atpanic(L, &Panic);
  luaL_openlibs(L);

  // The identity cache: host object address -> its userdata, weak so it never keeps one.
  lua_newtable(L);
  lua_createtable(L, 0, 1);
  lua_pushliteral(L, "v");
  lua_setfield(L, -2, "__mode");
  lua_setmetatable(L, -2);
  core_->cacheRef = luaL_ref(L, LUA_REGISTRYINDEX);

  try {
    detail::InstallLazyLookup(L);
    BindEngineCore(*this);
    BindRoutineTypes(*this);
    if (bindings == Bindings::Registered) BindingRegistry::ApplyAll(*this);
  } catch (...) {
    Dispose();
    throw;
  }
}

LuaEnv::~LuaEnv() { Dispose(); }

void LuaEnv::Dispose() {
  if (!core_->alive) return;
  detail::CheckThread(*core_);
  // Mark dead first: references released while the state closes (host objects dropped
  // by __gc, holding script callbacks) must not touch it.
  core_->alive = false;
  lua_State* L = core_->L;
  lua_close(L);
  core_->L = nullptr;
  core_->loaders.clear();
  core_->classes.clear();
  core_->byType.clear();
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

void LuaEnv::AddLoader(Loader loader) {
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
  lua_pushcclosure(L, &LoaderSearcher, 1);
  lua_rawseti(L, -2, pos);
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
  if (luaL_loadbuffer(L, code.data(), code.size(), chunkName.c_str()) != LUA_OK) {
    std::string msg = lua_tostring(L, -1) ? lua_tostring(L, -1) : "chunk failed to load";
    lua_settop(L, base);
    throw LuaError(std::move(msg));
  }
}

void LuaEnv::DoString(std::string_view code, const std::string& chunkName) {
  lua_State* L = Checked();
  EH_LUA_STACK_CHECK(L, 0);
  LoadChunk(code, chunkName);  // +2: message handler, chunk
  detail::FinishCall<void>(L, 0);  // -2
}

void LuaEnv::GcStep() { lua_gc(Checked(), LUA_GCSTEP, 0); }
void LuaEnv::FullGc() { lua_gc(Checked(), LUA_GCCOLLECT); }
int LuaEnv::MemoryKb() const { return lua_gc(Checked(), LUA_GCCOUNT); }

}  // namespace eh::script
