// The value types' binding list, and the parts of binding a member table that know no
// type (ValueClass.h). Each type's table is in its own glue file beside this one.
#include "engine/lua/ValueTypes.h"

#include <string>

#include "engine/lua/ValueClass.h"
#include "script/lua/LuaEnv.h"

namespace eh::script {

namespace vt {

#define EH_VALUE_KEY(Type) const char Info<Type>::kMetaKey = 0;
EH_VALUE_KEY(engine::Vector2)
EH_VALUE_KEY(engine::Vector3)
EH_VALUE_KEY(engine::Vector4)
EH_VALUE_KEY(engine::Quaternion)
EH_VALUE_KEY(engine::Color)
EH_VALUE_KEY(engine::Color32)
EH_VALUE_KEY(engine::Rect)
EH_VALUE_KEY(engine::Bounds)
EH_VALUE_KEY(engine::Matrix4)
#undef EH_VALUE_KEY

namespace {

int SealedClass(lua_State* L) {
  return luaL_error(L, "%s is a host class: its members cannot be assigned",
                    lua_tostring(L, lua_upvalueindex(1)));
}

}  // namespace

ClassTables BeginValueClass(lua_State* L, const char* name) {
  ClassTables t{};
  lua_newtable(L);
  t.members = lua_gettop(L);
  lua_newtable(L);
  t.statics = lua_gettop(L);
  lua_newtable(L);
  t.meta = lua_gettop(L);
  lua_pushstring(L, name);
  lua_setfield(L, t.meta, "__name");
  return t;
}

void PushMemberFunction(lua_State* L, lua_CFunction fn, bool named, const std::string& fullName) {
  // As the binding pushes a capture-less function: a light C function whose name is
  // looked up on the way to an error, or, if it is named otherwise already, a closure
  // carrying its own (upvalue 1 nil, upvalue 2 the name).
  if (!named || detail::NameLightFunction(L, fn, fullName.c_str())) {
    lua_pushcfunction(L, fn);
    return;
  }
  lua_pushnil(L);
  lua_pushstring(L, fullName.c_str());
  lua_pushcclosure(L, fn, 2);
}

void EndValueClass(lua_State* L, const char* name, const ClassTables& t, lua_CFunction ctor) {
  lua_newtable(L);  // the class table
  lua_createtable(L, 0, 4);
  lua_pushstring(L, name);
  lua_setfield(L, -2, "__name");
  lua_pushvalue(L, t.statics);
  lua_setfield(L, -2, "__index");
  lua_pushstring(L, name);
  lua_pushcclosure(L, &SealedClass, 1);
  lua_setfield(L, -2, "__newindex");
  lua_pushcfunction(L, ctor);
  lua_setfield(L, -2, "__call");
  lua_setmetatable(L, -2);
  lua_setglobal(L, name);
  lua_settop(L, t.members - 1);
}

void RecordValueMember(ApiDocs& d, const char* cls, const char* name, const char* kind,
                       const char* description, std::string type, bool writable,
                       std::optional<ApiForm> form) {
  ApiMember a;
  a.name = name;
  a.kind = kind;
  a.description = description;
  a.type = std::move(type);
  a.writable = writable;
  if (form) a.forms.push_back(std::move(*form));
  d.Add(cls, std::move(a));
}

}  // namespace vt

void BindValueTypes(LuaEnv& env) {
  BindVector2(env);
  BindVector3(env);
  BindVector4(env);
  BindQuaternion(env);
  BindColor(env);
  BindColor32(env);
  BindRect(env);
  BindBounds(env);
  BindMatrix4(env);
  BindMathHelpers(env);
  BindRandomNumbers(env);
}

}  // namespace eh::script
