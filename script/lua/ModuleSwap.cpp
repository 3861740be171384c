#include "script/lua/ModuleSwap.h"

#include <algorithm>

#include "script/lua/LuaEnv.h"

namespace eh::script {

namespace {

// The names require may have loaded the file under: "a/b.lua" is "a.b" or "a/b".
std::vector<std::string> ModuleNames(const std::string& source) {
  std::vector<std::string> names;
  if (!source.ends_with(".lua")) return names;
  const std::string stem = source.substr(0, source.size() - 4);
  std::string dotted = stem;
  std::replace(dotted.begin(), dotted.end(), '/', '.');
  names.push_back(dotted);
  if (dotted != stem) names.push_back(stem);
  return names;
}

// Copies the new table's functions, and the keys the old one lacks, into the old table
// (old at `oldIdx`, new on top).
void Merge(lua_State* L, int oldIdx, SwapOutcome& r) {
  const int fresh = lua_gettop(L);
  lua_pushnil(L);
  while (lua_next(L, fresh) != 0) {                      // key, value
    lua_pushvalue(L, -2);                                // key, value, key
    const bool had = lua_rawget(L, oldIdx) != LUA_TNIL;  // key, value, old value
    lua_pop(L, 1);
    if (lua_type(L, -1) == LUA_TFUNCTION || !had) {
      ++(had ? r.replaced : r.added);
      lua_pushvalue(L, -2);
      lua_insert(L, -2);  // key, key, value
      lua_rawset(L, oldIdx);
    } else {
      lua_pop(L, 1);
    }
  }
}

}  // namespace

SwapOutcome SwapModule(LuaEnv& env, const std::string& source, const std::string& code,
                       const std::string& mainModule) {
  SwapOutcome r;
  lua_State* L = env.State();
  const int top = lua_gettop(L);
  struct Restore {
    lua_State* L;
    int top;
    ~Restore() { lua_settop(L, top); }
  } restore{L, top};
  lua_getfield(L, LUA_REGISTRYINDEX, LUA_LOADED_TABLE);  // loaded
  const int loaded = lua_gettop(L);
  for (const std::string& name : ModuleNames(source)) {
    if (lua_getfield(L, loaded, name.c_str()) != LUA_TNIL) {
      r.module = name;
      break;
    }
    lua_pop(L, 1);
  }
  if (r.module.empty()) {
    r.reason = "it is not loaded through require yet";
    return r;
  }
  const int old = lua_gettop(L);
  if (r.module == mainModule) {
    r.reason = "it is the main script";
    return r;
  }
  if (!lua_istable(L, old)) {
    r.reason = std::string("its loaded value is a ") + luaL_typename(L, old) + ", not a table";
    return r;
  }
  const std::string chunkName = "@" + source;
  if (luaL_loadbufferx(L, code.data(), code.size(), chunkName.c_str(), "t") != LUA_OK) {
    r.reason = std::string("it does not compile: ") + lua_tostring(L, -1);
    return r;
  }
  // As require calls a module's chunk: its name, and where it was found.
  lua_pushstring(L, r.module.c_str());
  lua_pushstring(L, chunkName.c_str());
  if (lua_pcall(L, 2, 1, 0) != LUA_OK) {
    const char* e = lua_tostring(L, -1);
    r.reason = std::string("running it failed: ") + (e ? e : luaL_typename(L, -1));
    return r;
  }
  if (!lua_istable(L, -1)) {
    r.reason = std::string("it returns a ") + luaL_typename(L, -1) + ", not a table";
    return r;
  }
  Merge(L, old, r);
  r.swapped = true;
  return r;
}

}  // namespace eh::script
