// The engine's value types as scripts see them: Vector2, Vector3, Vector4, Quaternion,
// Color, Color32, Rect, Bounds and Matrix4, plus MathHelpers and RandomNumbers.
//
// Each value crosses as a small userdata holding a copy (no shared owner, no identity):
// reading `t.Position` gives a copy, so `t.Position.X = 1` changes the copy only. This
// form was chosen by measurement (bench/script: bench_value_types): its operators are C
// functions, and a new value is one small allocation, so a vector-heavy loop runs faster
// than the same loop over plain tables with a pure-Lua implementation.
//
//   local v = Vector3(1, 2, 3)          -- missing components are 0
//   v.X = 4; print(v + Vector3.One * 2, v.Magnitude, v.Normalized, Vector3.Dot(v, v))
//
// Thread: frame loop only.
#pragma once

#include <lua.hpp>

#include <cstdint>

#include "engine/Math.h"
#include "script/lua/ApiDocs.h"
#include "script/lua/Stack.h"

namespace eh::script {

class LuaEnv;

namespace vt {

template <class T>
struct Box {
  uint64_t magic;
  T v;
};

template <class T>
struct Info;  // name and magic per type (ValueTypes.cpp)

#define EH_VALUE_INFO(Type, Name, Magic)       \
  template <>                                  \
  struct Info<Type> {                          \
    static constexpr const char* kName = Name; \
    static constexpr uint64_t kMagic = Magic;  \
    static const char kMetaKey;                \
  };
EH_VALUE_INFO(engine::Vector2, "Vector2", 0x6568566563743200ull)
EH_VALUE_INFO(engine::Vector3, "Vector3", 0x6568566563743300ull)
EH_VALUE_INFO(engine::Vector4, "Vector4", 0x6568566563743400ull)
EH_VALUE_INFO(engine::Quaternion, "Quaternion", 0x6568517561740000ull)
EH_VALUE_INFO(engine::Color, "Color", 0x6568436f6c460000ull)
EH_VALUE_INFO(engine::Color32, "Color32", 0x6568436f6c330000ull)
EH_VALUE_INFO(engine::Rect, "Rect", 0x6568526563740000ull)
EH_VALUE_INFO(engine::Bounds, "Bounds", 0x6568426f756e0000ull)
EH_VALUE_INFO(engine::Matrix4, "Matrix4", 0x65684d6174340000ull)
#undef EH_VALUE_INFO

// The value at idx, or null when it is not one of type T.
template <class T>
inline T* To(lua_State* L, int idx) noexcept {
  auto* b = static_cast<Box<T>*>(lua_touserdata(L, idx));
  if (!b || lua_rawlen(L, idx) != sizeof(Box<T>) || b->magic != Info<T>::kMagic) return nullptr;
  return &b->v;
}

// A new userdata with the type's metatable (bound by BindValueTypes).
template <class T>
inline T* New(lua_State* L) {
  auto* b = static_cast<Box<T>*>(lua_newuserdatauv(L, sizeof(Box<T>), 0));
  b->magic = Info<T>::kMagic;
  lua_rawgetp(L, LUA_REGISTRYINDEX, &Info<T>::kMetaKey);
  lua_setmetatable(L, -2);
  return &b->v;
}

template <class T>
struct ValueStack {
  static void Push(lua_State* L, const T& v) { *New<T>(L) = v; }
  static T Get(lua_State* L, int idx) {
    if (T* p = To<T>(L, idx)) return *p;
    detail::ThrowExpected(L, idx, Info<T>::kName);
  }
  static bool Accepts(lua_State* L, int idx, bool) noexcept { return To<T>(L, idx) != nullptr; }
};

}  // namespace vt

template <>
struct Stack<engine::Vector2> : vt::ValueStack<engine::Vector2> {};
template <>
struct Stack<engine::Vector3> : vt::ValueStack<engine::Vector3> {};
template <>
struct Stack<engine::Vector4> : vt::ValueStack<engine::Vector4> {};
template <>
struct Stack<engine::Quaternion> : vt::ValueStack<engine::Quaternion> {};
template <>
struct Stack<engine::Color> : vt::ValueStack<engine::Color> {};
template <>
struct Stack<engine::Color32> : vt::ValueStack<engine::Color32> {};
template <>
struct Stack<engine::Rect> : vt::ValueStack<engine::Rect> {};
template <>
struct Stack<engine::Bounds> : vt::ValueStack<engine::Bounds> {};
template <>
struct Stack<engine::Matrix4> : vt::ValueStack<engine::Matrix4> {};

template <>
inline constexpr const char* kApiTypeName<engine::Vector2> = "Vector2";
template <>
inline constexpr const char* kApiTypeName<engine::Vector3> = "Vector3";
template <>
inline constexpr const char* kApiTypeName<engine::Vector4> = "Vector4";
template <>
inline constexpr const char* kApiTypeName<engine::Quaternion> = "Quaternion";
template <>
inline constexpr const char* kApiTypeName<engine::Color> = "Color";
template <>
inline constexpr const char* kApiTypeName<engine::Color32> = "Color32";
template <>
inline constexpr const char* kApiTypeName<engine::Rect> = "Rect";
template <>
inline constexpr const char* kApiTypeName<engine::Bounds> = "Bounds";
template <>
inline constexpr const char* kApiTypeName<engine::Matrix4> = "Matrix4";

// Binds the value types, MathHelpers and RandomNumbers; a core binder of every
// environment (RegisterEngineBindings).
void BindValueTypes(LuaEnv& env);

}  // namespace eh::script
