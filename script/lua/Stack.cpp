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

namespace {

// Moves the objects of the fresh list into the identity cache (at index `cache`).
void FlushFresh(lua_State* L, EnvCore* core, int cache) {
  lua_rawgeti(L, LUA_REGISTRYINDEX, core->freshRef);  // fresh
  for (int i = 1; i <= core->freshCount; ++i) {
    if (lua_rawgeti(L, -1, i) == LUA_TUSERDATA) {  // fresh, box
      if (ObjectBox* b = ToBox(L, -1)) {
        lua_pushvalue(L, -1);
        lua_rawsetp(L, cache, b->ptr);  // a constructed object's address is its key
      }
    }
    lua_pop(L, 1);
    lua_pushnil(L);
    lua_rawseti(L, -2, i);
  }
  lua_pop(L, 1);
  core->freshCount = 0;
}

// Closes the gaps the collector left in the full fresh list; grows its limit when the
// objects still alive fill half of it, so that appending stays amortised constant.
void CompactFresh(lua_State* L, EnvCore* core) {
  lua_rawgeti(L, LUA_REGISTRYINDEX, core->freshRef);  // fresh
  int live = 0;
  for (int i = 1; i <= core->freshCount; ++i) {
    if (lua_rawgeti(L, -1, i) == LUA_TNIL) {  // fresh, box?
      lua_pop(L, 1);
      continue;
    }
    if (++live == i) {
      lua_pop(L, 1);
      continue;
    }
    lua_rawseti(L, -2, live);
    lua_pushnil(L);
    lua_rawseti(L, -2, i);
  }
  lua_pop(L, 1);
  core->freshCount = live;
  if (live > core->freshLimit / 2) core->freshLimit *= 2;
}

// Pushes the cached userdata of key and answers true, or pushes nothing and answers false.
// Stack: the cache on top.
bool FindCached(lua_State* L, const ClassInfo* cls, const void* key) {
  if (lua_rawgetp(L, -1, key) == LUA_TUSERDATA) {  // cache, box?
    ObjectBox* b = ToBox(L, -1);
    if (b && b->cls == cls) return true;
  }
  lua_pop(L, 1);
  return false;
}

}  // namespace

void PushObject(lua_State* L, const ClassInfo* cls, void* ptr, std::shared_ptr<void> owner,
                const void* key, Identity identity) {
  EnvCore* core = CoreOf(L);
  // Only an object whose key is its own address can wait on the fresh list (its entry
  // there names no key); others go into the cache at once.
  if (identity == Identity::Fresh && key != ptr) identity = Identity::Find;
  if (identity == Identity::Find) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, core->cacheRef);  // cache
    bool found = FindCached(L, cls, key);
    if (!found && core->freshCount > 0) {
      FlushFresh(L, core, lua_gettop(L));
      found = FindCached(L, cls, key);
    }
    if (found) {  // cache, box
      lua_remove(L, -2);
      return;
    }
    lua_pop(L, 1);
  }
  int meta;
  if (cls == core->lastPushed) {
    meta = core->lastPushedMeta;
  } else {
    auto it = core->classes.find(cls);
    if (it == core->classes.end()) {
      if (core->env) BindingRegistry::BindLazyType(*core->env, cls->type);
      it = core->classes.find(cls);
      if (it == core->classes.end())
        throw std::runtime_error(std::string("host class ") + cls->cppName +
                                 " is not bound in this environment");
    }
    meta = it->second.metaRef;
    core->lastPushed = cls;
    core->lastPushedMeta = meta;
  }
  void* mem = lua_newuserdatauv(L, sizeof(ObjectBox), 0);
  new (mem) ObjectBox{ObjectBox::kMagic, cls, ptr, std::move(owner)};
  lua_rawgeti(L, LUA_REGISTRYINDEX, meta);
  lua_setmetatable(L, -2);
  if (identity == Identity::Find) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, core->cacheRef);  // box, cache
    lua_pushvalue(L, -2);
    lua_rawsetp(L, -2, key);
    lua_pop(L, 1);
  } else if (identity == Identity::Fresh) {
    if (core->freshCount == core->freshLimit) CompactFresh(L, core);
    lua_rawgeti(L, LUA_REGISTRYINDEX, core->freshRef);  // box, fresh
    lua_pushvalue(L, -2);
    lua_rawseti(L, -2, ++core->freshCount);
    lua_pop(L, 1);
  }
}

}  // namespace eh::script::detail
