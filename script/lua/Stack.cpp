#include "script/lua/Stack.h"

#include <string>

#include "script/lua/BindingRegistry.h"
#include "script/lua/LuaEnv.h"

namespace eh::script::detail {

std::string ClassNameOf(lua_State* L, const ClassInfo* cls) {
  EnvCore* core = CoreOf(L);
  auto it = core->classes.find(cls);
  return it != core->classes.end() ? it->second.name : std::string(cls->cppName);
}

std::string TypeNameOf(lua_State* L, int idx) {
  if (ObjectBox* b = ToBox(L, idx)) return ClassNameOf(L, b->cls);
  return luaL_typename(L, idx);
}

void ThrowExpected(lua_State* L, int idx, const char* expected) {
  throw ConversionError(idx, std::string(expected) + " expected, got " + TypeNameOf(L, idx));
}

void ThrowNotInteger(lua_State* L, int idx) {
  // As luaL_checkinteger words it: a number (or numeric string) that is not integral.
  if (lua_isnumber(L, idx)) throw ConversionError(idx, "number has no integer representation");
  ThrowExpected(L, idx, "integer");
}

std::string IntegerRangeDetail(lua_Integer v, const char* type) {
  return "integer " + std::to_string(v) + " out of range for " + type;
}

namespace {
void* Walk(EnvCore* core, const ClassInfo* cls, void* p, const ClassInfo* target, int depth) {
  if (depth > 32) return nullptr;
  auto it = core->classes.find(cls);
  if (it == core->classes.end()) return nullptr;
  for (const BaseLink& b : it->second.bases) {
    void* q = b.up(p);
    if (b.base == target) return q;
    if (void* r = Walk(core, b.base, q, target, depth + 1)) return r;
  }
  return nullptr;
}
}  // namespace

void* CastBoxSlow(lua_State* L, const ObjectBox* box, const ClassInfo* target) {
  return Walk(CoreOf(L), box->cls, box->ptr, target, 0);
}

const ClassInfo* BoundClassFor(lua_State* L, std::type_index type) {
  EnvCore* core = CoreOf(L);
  auto it = core->byType.find(type);
  if (it != core->byType.end()) return it->second;
  if (core->unboundTypes.count(type)) return nullptr;
  if (core->env && BindingRegistry::BindLazyType(*core->env, type)) {
    it = core->byType.find(type);
    if (it != core->byType.end()) return it->second;
  }
  core->unboundTypes.insert(type);
  return nullptr;
}

void PushObject(lua_State* L, const ClassInfo* cls, void* ptr, std::shared_ptr<void> owner,
                const void* key, Identity identity) {
  EnvCore* core = CoreOf(L);
  if (identity == Identity::Find) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, core->cacheRef);  // cache
    if (lua_rawgetp(L, -1, key) == LUA_TUSERDATA) {     // cache, box?
      ObjectBox* b = ToBox(L, -1);
      if (b && b->cls == cls) {
        lua_remove(L, -2);
        return;
      }
    }
    lua_pop(L, 2);
  }
  auto it = core->classes.find(cls);
  if (it == core->classes.end()) {
    if (core->env) BindingRegistry::BindLazyType(*core->env, cls->type);
    it = core->classes.find(cls);
    if (it == core->classes.end())
      throw std::runtime_error(std::string("host class ") + cls->cppName +
                               " is not bound in this environment");
  }
  void* mem = lua_newuserdatauv(L, sizeof(ObjectBox), 0);
  new (mem) ObjectBox{ObjectBox::kMagic, cls, ptr, std::move(owner)};
  lua_rawgeti(L, LUA_REGISTRYINDEX, it->second.metaRef);
  lua_setmetatable(L, -2);
  if (identity != Identity::None) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, core->cacheRef);  // box, cache
    lua_pushvalue(L, -2);
    lua_rawsetp(L, -2, key);
    lua_pop(L, 1);
  }
}

}  // namespace eh::script::detail
