// Value crossing between C++ and Lua: Stack<T>::Push(L, v) and Stack<T>::Get(L, idx).
//
//   text        std::string, std::string_view, const char* <-> Lua string (Get accepts
//               numbers too, as Lua's own string functions do)
//   Bytes       <-> Lua string with the same bytes, zero bytes included
//   integers    int8..uint64, enums <-> Lua integer. Get accepts a float only when it is
//               integral, and numeric strings, as luaL_checkinteger does; out-of-range
//               values and fractions are ConversionErrors
//   floats      float, double <-> Lua number (integers and numeric strings accepted, as
//               luaL_checknumber does)
//   bool        <-> boolean; Get takes nil (or no value) as false, so a trailing bool
//               argument may be left out
//   nil         std::optional<T> and pointers: nil or no value <-> empty / null
//   lists       std::vector<T> <-> sequence table {v1, v2, ...}
//   dictionaries std::map / std::unordered_map<std::string, T> <-> table with string keys
//   host objects std::shared_ptr<T>, T*, T& <-> userdata of a bound class (Bind.h), one
//               userdata per object while scripts hold it (stable identity); T by value
//               is copied into a new userdata when T is not shared_from_this-owned
//   callbacks   std::function<R(A...)> <-> Lua function (Callback.h)
//   references  LuaRef, LuaTable, LuaFunction (LuaRef.h)
//   HostDictionaryPtr <-> table of booleans, numbers and strings (HostValue.h)
//
// Get throws ConversionError (never a Lua error), so it may run with C++ objects alive;
// trampolines turn it into a Lua error once they have unwound.
//
// Thread: frame loop only.
#pragma once

#include <lua.hpp>

#include <cmath>
#include <concepts>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "script/lua/Bytes.h"
#include "script/lua/HostValue.h"
#include "script/lua/LuaError.h"
#include "script/lua/detail/Core.h"

namespace eh::script {

template <class T, class Enable = void>
struct Stack;

namespace detail {

template <class A>
bool Accepts(lua_State* L, int idx, bool loose) noexcept;

// "string expected, got nil" style detail for a value that did not convert.
[[noreturn]] void ThrowExpected(lua_State* L, int idx, const char* expected);
// The name scripts see for the value's type: the class name for host objects.
std::string TypeNameOf(lua_State* L, int idx);
// The script name of a class in this environment (its C++ name when unbound).
std::string ClassNameOf(lua_State* L, const ClassInfo* cls);

// The userdata of a host object.
struct ObjectBox {
  static constexpr uint64_t kMagic = 0x65684f626a426f78ull;  // "ehObjBox"
  uint64_t magic = kMagic;
  const ClassInfo* cls;
  void* ptr;                    // points to an object of type cls
  std::shared_ptr<void> owner;  // keeps the object alive while scripts hold it
};

// The box at idx, or null when the value is not a host object.
inline ObjectBox* ToBox(lua_State* L, int idx) {
  auto* b = static_cast<ObjectBox*>(lua_touserdata(L, idx));  // light userdata: rawlen 0
  if (!b || lua_rawlen(L, idx) != sizeof(ObjectBox)) return nullptr;
  return b->magic == ObjectBox::kMagic ? b : nullptr;
}
// The box's object as `target`, through the bases its class declared; null if unrelated.
void* CastBoxSlow(lua_State* L, const ObjectBox* box, const ClassInfo* target);
inline void* CastBox(lua_State* L, const ObjectBox* box, const ClassInfo* target) {
  return box->cls == target ? box->ptr : CastBoxSlow(L, box, target);
}
// Whether the value at idx is a host object that passes as `target`.
inline bool IsObjectOf(lua_State* L, int idx, const ClassInfo* target) noexcept {
  ObjectBox* b = ToBox(L, idx);
  return b && CastBox(L, b, target);
}
// How a pushed object relates to the identity cache (object address -> its userdata):
// not kept there (a copied value), looked up first (any shared object), or known to be
// new, just constructed for the script, so only added.
enum class Identity { None, Find, Fresh };
// Pushes the host object: its cached userdata when scripts hold one already (Find), else
// a new box with the metatable of cls (binding a lazy class on first use). key is the
// object's complete address. Throws std::runtime_error for an unbound class.
void PushObject(lua_State* L, const ClassInfo* cls, void* ptr, std::shared_ptr<void> owner,
                const void* key, Identity identity);
// The most derived class bound in this environment for a dynamic type, or null.
const ClassInfo* BoundClassFor(lua_State* L, std::type_index type);

template <class T>
concept SharedFromThis = requires(T* p) {
  p->weak_from_this();
};

// An object made by a bound constructor (Bind.h), on its way to the script.
template <class T>
struct Fresh {
  using element_type = T;
  std::shared_ptr<T> p;
};

// A class whose handles keep something else alive with the object (a component: its
// scene object, reached by a plain pointer), named by HandleKeepsAlive().
template <class T>
concept KeepsMoreAlive = requires(const T* p) {
  { p->HandleKeepsAlive() } -> std::same_as<std::shared_ptr<void>>;
};

template <class T>
void PushShared(lua_State* L, std::shared_ptr<T> p, Identity identity = Identity::Find) {
  if (!p) {
    lua_pushnil(L);
    return;
  }
  using U = std::remove_cv_t<T>;
  const ClassInfo* cls = &ClassOf<U>();
  void* ptr = const_cast<U*>(p.get());
  const void* key = ptr;
  if constexpr (std::is_polymorphic_v<U>) {
    key = dynamic_cast<const void*>(p.get());
    std::type_index dyn(typeid(*p));
    if (dyn != cls->type) {
      // A base pointer to a bound subclass: scripts see the subclass and its members.
      // The complete object's address is a pointer to its dynamic type.
      if (const ClassInfo* d = BoundClassFor(L, dyn)) {
        cls = d;
        ptr = const_cast<void*>(key);
      }
    }
  }
  if constexpr (KeepsMoreAlive<U>) {
    std::shared_ptr<void> more = p->HandleKeepsAlive();
    std::shared_ptr<void> own(p, ptr);
    PushObject(L, cls, ptr, own, key, identity);
    // A new box owns only the object: it gets both (a cached one has them already).
    ObjectBox* b = ToBox(L, -1);
    if (more && b && !b->owner.owner_before(own) && !own.owner_before(b->owner)) {
      auto both = std::make_shared<std::pair<std::shared_ptr<void>, std::shared_ptr<void>>>(
          std::move(own), std::move(more));
      b->owner = std::shared_ptr<void>(std::move(both), ptr);
    }
  } else {
    std::shared_ptr<void> owner(std::move(p), ptr);
    PushObject(L, cls, ptr, std::move(owner), key, identity);
  }
}

template <class T>
void PushRaw(lua_State* L, T* p) {
  if (!p) {
    lua_pushnil(L);
    return;
  }
  if constexpr (SharedFromThis<T>) {
    auto base = p->weak_from_this().lock();
    if (!base)
      throw std::runtime_error(std::string("host object of type ") + typeid(T).name() +
                               " is not owned by a shared_ptr and cannot be handed to scripts");
    PushShared(L, std::shared_ptr<T>(std::move(base), p));
  } else {
    static_assert(SharedFromThis<T>,
                  "raw pointers cross only for shared_from_this types; pass a shared_ptr");
  }
}

template <class T>
T* GetObjectPtr(lua_State* L, int idx) {
  using U = std::remove_cv_t<T>;
  // The box first: an object is the common case, and nil only needs telling apart from
  // the other non-objects when there is none.
  if (ObjectBox* b = ToBox(L, idx)) [[likely]] {
    if (void* p = CastBox(L, b, &ClassOf<U>())) [[likely]]
      return static_cast<T*>(p);
  } else if (lua_isnoneornil(L, idx)) {
    return nullptr;
  }
  ThrowExpected(L, idx, ClassNameOf(L, &ClassOf<U>()).c_str());
}

template <class T>
inline constexpr bool kIsInteger =
    (std::is_integral_v<T> && !std::is_same_v<T, bool>) || std::is_enum_v<T>;

std::string IntegerRangeDetail(lua_Integer v, const char* type);

template <class I>
constexpr const char* IntegerName() {
  if constexpr (std::is_signed_v<I>)
    return sizeof(I) == 1 ? "int8" : sizeof(I) == 2 ? "int16" : sizeof(I) == 4 ? "int32" : "int64";
  else
    return sizeof(I) == 1   ? "uint8"
           : sizeof(I) == 2 ? "uint16"
           : sizeof(I) == 4 ? "uint32"
                            : "uint64";
}

[[noreturn]] void ThrowNotInteger(lua_State* L, int idx);

template <class T>
T GetInteger(lua_State* L, int idx) {
  // One call on the common path. Like Lua's own luaL_checkinteger this takes integral
  // floats and numeric strings; anything else is refused with the reason.
  int ok = 0;
  lua_Integer v = lua_tointegerx(L, idx, &ok);
  if (!ok) [[unlikely]]
    ThrowNotInteger(L, idx);
  using R = std::conditional_t<std::is_enum_v<T>, std::underlying_type<T>, std::type_identity<T>>;
  using I = typename R::type;
  if constexpr (std::is_unsigned_v<I>) {
    if (v < 0 || static_cast<uint64_t>(v) > std::numeric_limits<I>::max())
      throw ConversionError(idx, IntegerRangeDetail(v, IntegerName<I>()));
  } else if constexpr (sizeof(I) < sizeof(lua_Integer)) {
    if (v < std::numeric_limits<I>::min() || v > std::numeric_limits<I>::max())
      throw ConversionError(idx, IntegerRangeDetail(v, IntegerName<I>()));
  }
  return static_cast<T>(v);
}

template <class T>
concept ObjectType = std::is_class_v<T> && requires {
  Stack<T>::kObject;
};

// Whether a value suits a parameter, for telling overloads apart (Bind.h). Exact (loose
// false): the Lua type that the host type stands for. Loose: also what Lua's own
// conversions make of it (numeric strings as numbers, numbers as strings). Every Accepts
// is cheap and never throws; a type without one accepts anything and lets Get decide.
inline bool AcceptsNil(lua_State* L, int idx) noexcept {
  return lua_type(L, idx) <= LUA_TNIL;
}

}  // namespace detail

// ---- scalars

template <class T>
struct Stack<T, std::enable_if_t<detail::kIsInteger<T>>> {
  static void Push(lua_State* L, T v) {
    if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(lua_Integer)) {
      if (v > static_cast<T>(std::numeric_limits<lua_Integer>::max())) {
        lua_pushnumber(L, static_cast<lua_Number>(v));
        return;
      }
    }
    lua_pushinteger(L, static_cast<lua_Integer>(v));
  }
  static T Get(lua_State* L, int idx) { return detail::GetInteger<T>(L, idx); }
  static bool Accepts(lua_State* L, int idx, bool loose) noexcept {
    if (!loose && lua_type(L, idx) != LUA_TNUMBER) return false;
    int ok = 0;
    lua_tointegerx(L, idx, &ok);
    return ok != 0;
  }
};

template <class T>
struct Stack<T, std::enable_if_t<std::is_floating_point_v<T>>> {
  static void Push(lua_State* L, T v) { lua_pushnumber(L, static_cast<lua_Number>(v)); }
  // One call on the common path; numeric strings pass, as luaL_checknumber takes them.
  static T Get(lua_State* L, int idx) {
    int ok = 0;
    lua_Number v = lua_tonumberx(L, idx, &ok);
    if (!ok) [[unlikely]]
      detail::ThrowExpected(L, idx, "number");
    return static_cast<T>(v);
  }
  static bool Accepts(lua_State* L, int idx, bool loose) noexcept {
    return loose ? lua_isnumber(L, idx) != 0 : lua_type(L, idx) == LUA_TNUMBER;
  }
};

template <>
struct Stack<bool> {
  static void Push(lua_State* L, bool v) { lua_pushboolean(L, v); }
  static bool Get(lua_State* L, int idx) {
    int t = lua_type(L, idx);
    if (t == LUA_TBOOLEAN) return lua_toboolean(L, idx);
    if (t == LUA_TNIL || t == LUA_TNONE) return false;
    detail::ThrowExpected(L, idx, "boolean");
  }
  static bool Accepts(lua_State* L, int idx, bool) noexcept {
    return lua_type(L, idx) <= LUA_TBOOLEAN;
  }
};

template <>
struct Stack<std::nullptr_t> {
  static void Push(lua_State* L, std::nullptr_t) { lua_pushnil(L); }
};

namespace detail {
// The string at idx. A number is accepted and, as lua_tolstring does, its slot then
// holds the string (never done on table keys, which must be strings already).
inline std::string_view GetStringView(lua_State* L, int idx) {
  size_t n = 0;
  const char* s = lua_tolstring(L, idx, &n);  // null for anything but strings and numbers
  if (!s) [[unlikely]]
    ThrowExpected(L, idx, "string");
  return {s, n};
}
inline bool AcceptsString(lua_State* L, int idx, bool loose) noexcept {
  int t = lua_type(L, idx);
  return t == LUA_TSTRING || (loose && t == LUA_TNUMBER);
}
}  // namespace detail

template <>
struct Stack<std::string> {
  static void Push(lua_State* L, const std::string& v) { lua_pushlstring(L, v.data(), v.size()); }
  static std::string Get(lua_State* L, int idx) {
    return std::string(detail::GetStringView(L, idx));
  }
  static bool Accepts(lua_State* L, int idx, bool loose) noexcept {
    return detail::AcceptsString(L, idx, loose);
  }
};

// Valid while the Lua value stays on the stack (for the duration of a host call).
template <>
struct Stack<std::string_view> {
  static void Push(lua_State* L, std::string_view v) { lua_pushlstring(L, v.data(), v.size()); }
  static std::string_view Get(lua_State* L, int idx) { return detail::GetStringView(L, idx); }
  static bool Accepts(lua_State* L, int idx, bool loose) noexcept {
    return detail::AcceptsString(L, idx, loose);
  }
};

template <>
struct Stack<const char*> {
  static void Push(lua_State* L, const char* v) {
    if (v)
      lua_pushstring(L, v);
    else
      lua_pushnil(L);
  }
};
template <size_t N>
struct Stack<char[N]> {
  static void Push(lua_State* L, const char* v) { lua_pushstring(L, v); }
};

template <>
struct Stack<Bytes> {
  static void Push(lua_State* L, const Bytes& v) {
    lua_pushlstring(L, v.data.data(), v.data.size());
  }
  static Bytes Get(lua_State* L, int idx) {
    if (lua_type(L, idx) != LUA_TSTRING) detail::ThrowExpected(L, idx, "byte string");
    size_t n = 0;
    const char* s = lua_tolstring(L, idx, &n);
    return Bytes(s, n);
  }
  static bool Accepts(lua_State* L, int idx, bool) noexcept {
    return lua_type(L, idx) == LUA_TSTRING;
  }
};

// ---- nil-able

template <class T>
struct Stack<std::optional<T>> {
  static void Push(lua_State* L, const std::optional<T>& v) {
    if (v)
      Stack<T>::Push(L, *v);
    else
      lua_pushnil(L);
  }
  static std::optional<T> Get(lua_State* L, int idx) {
    if (lua_isnoneornil(L, idx)) return std::nullopt;
    return Stack<T>::Get(L, idx);
  }
  static bool Accepts(lua_State* L, int idx, bool loose) noexcept {
    return detail::AcceptsNil(L, idx) || detail::Accepts<T>(L, idx, loose);
  }
};

// ---- lists and dictionaries of values (tables)

template <class T>
struct Stack<std::vector<T>> {
  static void Push(lua_State* L, const std::vector<T>& v) {
    lua_createtable(L, static_cast<int>(v.size()), 0);
    for (size_t i = 0; i < v.size(); ++i) {
      Stack<T>::Push(L, v[i]);
      lua_rawseti(L, -2, static_cast<lua_Integer>(i + 1));
    }
  }
  static std::vector<T> Get(lua_State* L, int idx) {
    if (lua_type(L, idx) != LUA_TTABLE) detail::ThrowExpected(L, idx, "table (list)");
    idx = lua_absindex(L, idx);
    lua_Unsigned n = lua_rawlen(L, idx);
    std::vector<T> out;
    out.reserve(n);
    for (lua_Unsigned i = 1; i <= n; ++i) {
      lua_rawgeti(L, idx, static_cast<lua_Integer>(i));
      try {
        out.push_back(Stack<T>::Get(L, -1));
      } catch (const ConversionError& e) {
        lua_pop(L, 1);
        throw ConversionError(idx, "element [" + std::to_string(i) + "]: " + e.Detail());
      }
      lua_pop(L, 1);
    }
    return out;
  }
  static bool Accepts(lua_State* L, int idx, bool) noexcept {
    return lua_type(L, idx) == LUA_TTABLE;
  }
};

namespace detail {
template <class M>
struct MapStack {
  using V = typename M::mapped_type;
  static void Push(lua_State* L, const M& m) {
    lua_createtable(L, 0, static_cast<int>(m.size()));
    for (const auto& [k, v] : m) {
      lua_pushlstring(L, k.data(), k.size());
      Stack<V>::Push(L, v);
      lua_rawset(L, -3);
    }
  }
  static M Get(lua_State* L, int idx) {
    if (lua_type(L, idx) != LUA_TTABLE) ThrowExpected(L, idx, "table (dictionary)");
    idx = lua_absindex(L, idx);
    M out;
    lua_pushnil(L);
    while (lua_next(L, idx)) {  // key at -2, value at -1
      if (lua_type(L, -2) != LUA_TSTRING) {
        std::string t = luaL_typename(L, -2);
        lua_pop(L, 2);
        throw ConversionError(idx, "dictionary key expected to be a string, got " + t);
      }
      size_t n = 0;
      const char* k = lua_tolstring(L, -2, &n);
      try {
        out.emplace(std::string(k, n), Stack<V>::Get(L, -1));
      } catch (const ConversionError& e) {
        std::string key(k, n);
        lua_pop(L, 2);
        throw ConversionError(idx, "field '" + key + "': " + e.Detail());
      }
      lua_pop(L, 1);
    }
    return out;
  }
  static bool Accepts(lua_State* L, int idx, bool) noexcept {
    return lua_type(L, idx) == LUA_TTABLE;
  }
};
}  // namespace detail

template <class V>
struct Stack<std::map<std::string, V>> : detail::MapStack<std::map<std::string, V>> {};
template <class V>
struct Stack<std::unordered_map<std::string, V>>
    : detail::MapStack<std::unordered_map<std::string, V>> {};

// ---- the hotfix parameter dictionary

template <>
struct Stack<HostDictionaryPtr> {
  static void Push(lua_State* L, const HostDictionaryPtr& d) {
    if (d)
      PushHostDictionary(L, *d);
    else
      lua_pushnil(L);
  }
  static HostDictionaryPtr Get(lua_State* L, int idx) {
    if (lua_isnoneornil(L, idx)) return nullptr;
    if (lua_type(L, idx) != LUA_TTABLE) detail::ThrowExpected(L, idx, "table");
    return std::make_shared<HostDictionary>(HostDictionaryFromLua(L, idx));
  }
  static bool Accepts(lua_State* L, int idx, bool) noexcept {
    return detail::AcceptsNil(L, idx) || lua_type(L, idx) == LUA_TTABLE;
  }
};

// ---- callbacks: defined in Callback.h

template <class R, class... A>
struct Stack<std::function<R(A...)>>;

// ---- host objects of bound classes (Bind.h)

template <class T>
struct Stack<std::shared_ptr<T>, std::enable_if_t<std::is_class_v<T>>> {
  static void Push(lua_State* L, const std::shared_ptr<T>& p) { detail::PushShared(L, p); }
  static std::shared_ptr<T> Get(lua_State* L, int idx) {
    T* p = detail::GetObjectPtr<T>(L, idx);
    if (!p) return nullptr;
    return std::shared_ptr<T>(detail::ToBox(L, idx)->owner, p);
  }
  static bool Accepts(lua_State* L, int idx, bool) noexcept {
    return detail::AcceptsNil(L, idx) ||
           detail::IsObjectOf(L, idx, &detail::ClassOf<std::remove_cv_t<T>>());
  }
};

// An object a bound constructor just made: pushed without looking for a userdata that
// cannot exist yet.
template <class T>
struct Stack<detail::Fresh<T>> {
  static void Push(lua_State* L, detail::Fresh<T> f) {
    detail::PushShared(L, std::move(f.p), detail::Identity::Fresh);
  }
};

template <class T>
struct Stack<T*, std::enable_if_t<std::is_class_v<T>>> {
  static void Push(lua_State* L, T* p) { detail::PushRaw(L, p); }
  static T* Get(lua_State* L, int idx) { return detail::GetObjectPtr<T>(L, idx); }
  static bool Accepts(lua_State* L, int idx, bool) noexcept {
    return detail::AcceptsNil(L, idx) ||
           detail::IsObjectOf(L, idx, &detail::ClassOf<std::remove_cv_t<T>>());
  }
};

// Any other class type is a host object. Objects owned through shared_from_this cross
// by reference; other classes (small value types) are copied in both directions.
template <class T, class Enable>
struct Stack {
  static_assert(std::is_class_v<T>, "no Lua conversion for this type");
  static constexpr bool kObject = true;
  static void Push(lua_State* L, const T& v) {
    if constexpr (detail::SharedFromThis<T>) {
      detail::PushRaw(L, const_cast<T*>(&v));
    } else {
      auto p = std::make_shared<T>(v);
      void* raw = p.get();
      detail::PushObject(L, &detail::ClassOf<T>(), raw, std::move(p), raw, detail::Identity::None);
    }
  }
  static T Get(lua_State* L, int idx) requires std::is_copy_constructible_v<T> {
    T* p = detail::GetObjectPtr<T>(L, idx);
    if (!p) detail::ThrowExpected(L, idx, typeid(T).name());
    return *p;
  }
  static bool Accepts(lua_State* L, int idx, bool) noexcept {
    return detail::IsObjectOf(L, idx, &detail::ClassOf<T>());
  }
};

namespace detail {

// How a parameter of type A is read: references to host objects refer to the object
// the userdata holds; everything else is converted to a value.
template <class A>
decltype(auto) GetArg(lua_State* L, int idx) {
  using D = std::remove_cvref_t<A>;
  if constexpr (std::is_lvalue_reference_v<A> && ObjectType<D>) {
    D* p = GetObjectPtr<D>(L, idx);
    if (!p) ThrowExpected(L, idx, ClassNameOf(L, &ClassOf<D>()).c_str());
    return static_cast<A>(*p);
  } else {
    return Stack<D>::Get(L, idx);
  }
}

template <class A>
bool Accepts(lua_State* L, int idx, bool loose) noexcept {
  using D = std::remove_cvref_t<A>;
  if constexpr (std::is_lvalue_reference_v<A> && ObjectType<D>)
    return IsObjectOf(L, idx, &ClassOf<D>());
  else if constexpr (requires { Stack<D>::Accepts(L, idx, loose); })
    return Stack<D>::Accepts(L, idx, loose);
  else
    return true;
}

template <class V>
void PushValue(lua_State* L, V&& v) {
  using D = std::remove_cvref_t<V>;
  if constexpr (std::is_array_v<D>)
    lua_pushstring(L, v);
  else
    Stack<D>::Push(L, std::forward<V>(v));
}

}  // namespace detail

}  // namespace eh::script
