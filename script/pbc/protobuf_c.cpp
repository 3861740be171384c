// The Lua face of the module: one ModuleState userdata per opened module, held as the
// first upvalue of every function, and its user values (Codec.h) holding the Lua side
// of the current schema.
#include "script/pbc/protobuf_c.h"

#include <new>
#include <string_view>

#include "script/pbc/Codec.h"

namespace eh::script::pbc {
namespace {

constexpr const char* kStateMeta = "eh.protobuf.c.state";

ModuleState* self(lua_State* L) {
  return static_cast<ModuleState*>(lua_touserdata(L, lua_upvalueindex(1)));
}

int gcState(lua_State* L) {
  auto* st = static_cast<ModuleState*>(luaL_checkudata(L, 1, kStateMeta));
  st->~ModuleState();
  // Leave an empty, valid object behind: it owns nothing, and a second __gc (only
  // reachable through the debug library) stays harmless.
  new (st) ModuleState();
  return 0;
}

// Answers the message index of the type named at stack index 1, or raises.
int32_t messageIndex(lua_State* L, const char* fn) {
  if (lua_type(L, 1) != LUA_TSTRING)
    return luaL_error(L, "protobuf.c: %s: type name expected, got %s", fn, luaL_typename(L, 1));
  lua_getiuservalue(L, lua_upvalueindex(1), kUvTypes);
  lua_pushvalue(L, 1);
  lua_rawget(L, -2);
  if (!lua_isinteger(L, -1))
    return luaL_error(L, "protobuf.c: %s: unknown message type '%s'", fn, lua_tostring(L, 1));
  auto mi = int32_t(lua_tointeger(L, -1));
  lua_pop(L, 2);
  return mi;
}

// All C++ work of register, kept apart so that no exception meets a Lua frame.
bool compileSet(ModuleState& st, std::string_view bytes, size_t* registered) noexcept {
  try {
    SchemaRegistry::Outcome out = st.registry.add(bytes);
    if (!out.schema) {
      st.error = std::move(out.error);
      return false;
    }
    st.pending = std::move(out.schema);
    *registered = out.registered;
    return true;
  } catch (const std::exception& ex) {
    st.error = ex.what();
    return false;
  }
}

// Makes `next` (possibly null) the current schema. The user values must already
// describe it.
void installSchema(ModuleState& st, std::unique_ptr<Schema> next) noexcept {
  if (st.busy > 0) {
    try {
      st.retired.push_back(std::move(st.schema));
    } catch (...) {
      (void)st.schema.release();  // rather leak than free what a caller still reads
    }
  } else {
    st.retired.clear();
  }
  st.schema = std::move(next);
}

// Pushes the types, names and metatables tables of schema s.
void pushLuaSide(lua_State* L, const Schema& s) {
  luaL_checkstack(L, 8, "protobuf.c: register");
  lua_createtable(L, 0, int(s.messages.size() * 2));
  for (size_t i = 0; i < s.messages.size(); ++i) {
    const std::string& name = s.messages[i].fullName;
    lua_pushlstring(L, name.data(), name.size());
    lua_pushinteger(L, lua_Integer(i));
    lua_rawset(L, -3);
    lua_pushfstring(L, ".%s", name.c_str());
    lua_pushinteger(L, lua_Integer(i));
    lua_rawset(L, -3);
  }
  lua_createtable(L, int(s.strings.size()), 0);
  for (size_t i = 0; i < s.strings.size(); ++i) {
    lua_pushlstring(L, s.strings[i].data(), s.strings[i].size());
    lua_rawseti(L, -2, lua_Integer(i + 1));
  }
  // Decoded tables get {__name = type, __index = defaults}: a field absent from the
  // wire reads as its default, while pairs() and rawget see only what was sent.
  lua_createtable(L, int(s.messages.size()), 0);
  for (size_t i = 0; i < s.messages.size(); ++i) {
    const MessageDef& m = s.messages[i];
    lua_createtable(L, 0, 2);
    lua_pushstring(L, m.fullName.c_str());
    lua_setfield(L, -2, "__name");
    lua_newtable(L);
    for (const FieldDef& f : m.fields) {
      if (!f.defaulted) continue;
      lua_pushstring(L, s.strings[size_t(f.name)].c_str());
      pushScalarDefault(L, s, f, [L, &s](int32_t index) {
        const std::string& str = s.strings[size_t(index)];
        lua_pushlstring(L, str.data(), str.size());
      });
      lua_rawset(L, -3);
    }
    lua_setfield(L, -2, "__index");
    lua_rawseti(L, -2, lua_Integer(i + 1));
  }
}

// Pops the three tables pushed by pushLuaSide (or three empty ones) into the user values.
void setLuaSide(lua_State* L) {
  lua_setiuservalue(L, lua_upvalueindex(1), kUvMetas);
  lua_setiuservalue(L, lua_upvalueindex(1), kUvNames);
  lua_setiuservalue(L, lua_upvalueindex(1), kUvTypes);
}

int l_register(lua_State* L) {
  ModuleState* st = self(L);
  size_t n;
  const char* data = luaL_checklstring(L, 1, &n);
  size_t registered = 0;
  if (!compileSet(*st, std::string_view(data, n), &registered))
    return luaL_error(L, "protobuf.c: register: %s", st->error.c_str());
  pushLuaSide(L, *st->pending);  // st->pending stays owned by st if this raises
  setLuaSide(L);
  installSchema(*st, std::move(st->pending));
  lua_pushinteger(L, lua_Integer(registered));
  return 1;
}

int l_encode(lua_State* L) {
  ModuleState* st = self(L);
  int32_t mi = messageIndex(L, "encode");
  luaL_checktype(L, 2, LUA_TTABLE);
  lua_settop(L, 2);
  lua_getiuservalue(L, lua_upvalueindex(1), kUvNames);  // 3
  encodeMessage(L, *st, LuaSide{3, 0}, mi, 2);
  return 1;
}

int l_decode(lua_State* L) {
  ModuleState* st = self(L);
  int32_t mi = messageIndex(L, "decode");
  luaL_checktype(L, 2, LUA_TSTRING);
  lua_settop(L, 2);
  size_t n;
  const char* data = lua_tolstring(L, 2, &n);
  lua_getiuservalue(L, lua_upvalueindex(1), kUvNames);  // 3
  lua_getiuservalue(L, lua_upvalueindex(1), kUvMetas);  // 4
  ++st->busy;
  int results = decodeMessage(L, *st->schema, LuaSide{3, 4}, mi, data, n);
  --st->busy;
  return results;
}

int l_has(lua_State* L) {
  if (lua_type(L, 1) != LUA_TSTRING) {
    lua_pushboolean(L, 0);
    return 1;
  }
  lua_getiuservalue(L, lua_upvalueindex(1), kUvTypes);
  lua_pushvalue(L, 1);
  lua_pushboolean(L, lua_rawget(L, -2) != LUA_TNIL);
  return 1;
}

int l_clear(lua_State* L) {
  ModuleState* st = self(L);
  lua_newtable(L);
  lua_newtable(L);
  lua_newtable(L);
  setLuaSide(L);
  st->registry.clear();
  installSchema(*st, nullptr);
  return 0;
}

}  // namespace
}  // namespace eh::script::pbc

extern "C" int luaopen_protobuf_c(lua_State* L) {
  using namespace eh::script::pbc;
  static const luaL_Reg kFunctions[] = {
      {"register", l_register}, {"encode", l_encode}, {"decode", l_decode},
      {"has", l_has},           {"clear", l_clear},   {nullptr, nullptr},
  };
  luaL_newlibtable(L, kFunctions);
  void* mem = lua_newuserdatauv(L, sizeof(ModuleState), kUvCount);
  new (mem) ModuleState();  // allocates nothing, cannot throw
  if (luaL_newmetatable(L, kStateMeta)) {
    lua_pushcfunction(L, gcState);
    lua_setfield(L, -2, "__gc");
    lua_pushboolean(L, 0);
    lua_setfield(L, -2, "__metatable");
  }
  lua_setmetatable(L, -2);
  for (int k = 1; k <= kUvCount; ++k) {
    lua_newtable(L);
    lua_setiuservalue(L, -2, k);
  }
  luaL_setfuncs(L, kFunctions, 1);  // the state userdata is every function's upvalue
  return 1;
}
