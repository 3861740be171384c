// The Android target's binders, one per bound class, and what they share: Java handles
// cross as userdata of "JavaObject" (a Java null as nil); Java call arguments as a
// sequence table of nil, booleans, integers, numbers, strings and handles.
//
// Thread: frame loop only (binders run on the environment's thread).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "java/JavaObject.h"
#include "script/lua/Bind.h"

namespace eh::script {
class LuaEnv;
}

namespace eh::platform {

void BindGoogleApiClient(script::LuaEnv& env);
void BindJavaObject(script::LuaEnv& env);
void BindAndroidHelper(script::LuaEnv& env);
void BindJniHelper(script::LuaEnv& env);

using JavaPtr = std::shared_ptr<java::JavaObject>;

inline JavaPtr Wrap(java::JavaObject o) {
  return o.IsNull() ? nullptr : std::make_shared<java::JavaObject>(std::move(o));
}
inline const java::JavaObject& Need(const java::JavaObject* o) {
  static const java::JavaObject null;
  return o ? *o : null;  // the bridge raises the null-handle error, naming the call
}

struct JavaArgs {
  std::vector<java::JavaValue> values;
};

}  // namespace eh::platform

namespace eh::script {

template <>
inline constexpr const char* kApiTypeName<platform::JavaArgs> = "any[]?";

template <>
struct Stack<platform::JavaArgs> {
  // Throws ConversionError only: C++ objects may be alive here.
  static platform::JavaArgs Get(lua_State* L, int idx) {
    platform::JavaArgs out;
    if (lua_isnoneornil(L, idx)) return out;
    if (!lua_istable(L, idx)) detail::ThrowExpected(L, idx, "table of Java arguments");
    const lua_Integer n = luaL_len(L, idx);
    for (lua_Integer i = 1; i <= n; ++i) {
      lua_geti(L, idx, i);  // +1
      out.values.push_back(Value(L, idx, i));
      lua_pop(L, 1);
    }
    return out;
  }
  static bool Accepts(lua_State* L, int idx, bool) noexcept {
    return lua_isnoneornil(L, idx) || lua_istable(L, idx);
  }

 private:
  // Argument i of the table at idx, on the top of the stack (popped on a ConversionError).
  static java::JavaValue Value(lua_State* L, int idx, lua_Integer i) {
    switch (lua_type(L, -1)) {
      case LUA_TNIL:
        return nullptr;
      case LUA_TBOOLEAN:
        return lua_toboolean(L, -1) != 0;
      case LUA_TNUMBER:
        if (lua_isinteger(L, -1)) {
          const lua_Integer v = lua_tointeger(L, -1);
          if (v >= INT32_MIN && v <= INT32_MAX) return static_cast<int32_t>(v);
          return static_cast<int64_t>(v);
        }
        return static_cast<double>(lua_tonumber(L, -1));
      case LUA_TSTRING: {
        size_t len = 0;
        const char* s = lua_tolstring(L, -1, &len);
        return std::string(s, len);
      }
      default: {
        const java::JavaObject* o = detail::GetObjectPtr<java::JavaObject>(L, -1);
        if (!o) {
          lua_pop(L, 1);
          throw ConversionError(idx, "Java argument " + std::to_string(i) +
                                         " must be nil, a boolean, a number, a string or a "
                                         "JavaObject");
        }
        return *o;
      }
    }
  }
};

}  // namespace eh::script
