// How a value type is bound: one table of members per type, read both by the binding
// (BindValueClass) and by the API reference, so that the two cannot drift apart.
//
//   const std::vector<Member<Rect>>& ValueTable<Rect>::Get() {
//     using D = Def<Rect>;
//     static const std::vector<Member<Rect>> k = {
//         D::Constructor(&NewRect, "x: number?, y: number?, width: number?, height: number?",
//                        "A rectangle..."),
//         D::Field("Width", &Rect::width, "The width."),
//         D::Property("Center", [](const Rect& r) { return r.Center(); }, "The centre."),
//         D::Method("Contains", [](Rect r, Vector2 p) { return r.Contains(p); },
//                   Params("point"), "..."),
//     };
//     return k;
//   }
//
// Fields and properties are found by name in T's table (number fields read in place,
// others through a getter); methods and statics are either C functions (documented with
// their arguments written out, "name: type") or capture-less lambdas converted as the
// binding converts (documented from their signature, named by Params). For the value
// types' glue files only.
//
// Thread: frame loop only.
#pragma once

#include <lua.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/lua/ValueTypes.h"
#include "script/lua/Bind.h"

namespace eh::script {

class LuaEnv;

void BindVector2(LuaEnv& env);
void BindVector3(LuaEnv& env);
void BindVector4(LuaEnv& env);
void BindQuaternion(LuaEnv& env);
void BindColor(LuaEnv& env);
void BindColor32(LuaEnv& env);
void BindRect(LuaEnv& env);
void BindBounds(LuaEnv& env);
void BindMatrix4(LuaEnv& env);
void BindMathHelpers(LuaEnv& env);
void BindRandomNumbers(LuaEnv& env);

namespace vt {

// One member of a value type. kind is as ApiMember::kind; exactly one way in is set.
template <class T>
struct Member {
  const char* name;
  const char* kind;
  const char* description;
  float T::*number = nullptr;                  // a number field: read and set in place
  int (*get)(lua_State*, const T&) = nullptr;  // other fields, properties: pushes the value
  void (*set)(lua_State*, T&) = nullptr;       // other fields: assigns the value at index 3
  lua_CFunction fn = nullptr;                  // constructor, method, static, metamethod
  bool named = false;  // fn converts its arguments and names "Type.member" in its errors
  std::string (*type)(ApiDocs&) = nullptr;  // field, property: the type the getter gives
  ApiForm (*form)(ApiDocs&) = nullptr;      // named fn: its form, from its signature
  std::string params;                       // other fn: its arguments, as ParseForm reads them
  const char* names = nullptr;              // named fn: its Params
  std::string result;
  std::optional<T> value;  // constant

  bool IsAccessor() const { return get || number; }
};

// The member table of T, defined in T's glue file; made once, its entries stay put for
// good (Accessors points at them).
template <class T>
struct ValueTable {
  static const std::vector<Member<T>>& Get();
};

// ---- raw helpers. These are plain Lua C functions and the code they call: no C++ object
// with a destructor is alive when they raise an error (luaL_error unwinds with longjmp).

template <class T>
T& Self(lua_State* L) {
  T* p = To<T>(L, 1);
  if (!p) luaL_error(L, "%s expected", Info<T>::kName);
  return *p;
}

// Out of line: the constructors stay small, their common path straight.
[[gnu::noinline]] inline float Num(lua_State* L, int idx, const char* what) {
  int ok = 0;
  lua_Number n = lua_tonumberx(L, idx, &ok);
  if (!ok) luaL_error(L, "%s: number expected, got %s", what, luaL_typename(L, idx));
  return static_cast<float>(n);
}

inline float OptNum(lua_State* L, int idx, float def) {
  return lua_isnoneornil(L, idx) ? def : Num(L, idx, "argument");
}

template <class T>
int Push(lua_State* L, const T& v) {
  *New<T>(L) = v;
  return 1;
}

// A name of up to 16 bytes as two words that overlap (the first and the last 8, 4 or 2
// bytes), read with loads of fixed size: comparing two names of one length is comparing
// two pairs of words, no call to memcmp.
struct NameWords {
  uint64_t a = 0, b = 0;
  bool operator==(const NameWords&) const = default;
};
inline NameWords WordsOf(const char* k, size_t len) {
  NameWords w;
  if (len >= 8) {
    std::memcpy(&w.a, k, 8);
    std::memcpy(&w.b, k + len - 8, 8);
  } else if (len >= 4) {
    uint32_t x, y;
    std::memcpy(&x, k, 4);
    std::memcpy(&y, k + len - 4, 4);
    w = {x, y};
  } else if (len >= 2) {
    uint16_t x, y;
    std::memcpy(&x, k, 2);
    std::memcpy(&y, k + len - 2, 2);
    w = {x, y};
  } else if (len == 1) {
    w.a = static_cast<unsigned char>(k[0]);
  }
  return w;
}

// T's fields and properties by the first byte of their names, so that reading one
// compares a name or two and looks nothing up in a Lua table. Made from T's table; the
// members table of an environment holds only the methods.
template <class T>
struct Accessors {
  static constexpr size_t kWordsUpTo = 16;
  struct Entry {
    const Member<T>* m;
    size_t len;
    NameWords words;
  };
  std::vector<Entry> entries;         // ordered by the first byte
  std::array<uint16_t, 257> start{};  // entries of byte c: start[c] .. start[c + 1]

  static const Accessors& Of() {
    static const Accessors a = [] {
      Accessors r;
      for (const Member<T>& m : ValueTable<T>::Get()) {
        if (!m.IsAccessor()) continue;
        const size_t len = std::strlen(m.name);
        r.entries.push_back({&m, len, WordsOf(m.name, len)});
      }
      std::stable_sort(r.entries.begin(), r.entries.end(), [](const Entry& x, const Entry& y) {
        return static_cast<unsigned char>(x.m->name[0]) < static_cast<unsigned char>(y.m->name[0]);
      });
      size_t i = 0;
      for (int c = 0; c < 256; ++c) {
        r.start[c] = static_cast<uint16_t>(i);
        while (i < r.entries.size() && static_cast<unsigned char>(r.entries[i].m->name[0]) == c)
          ++i;
      }
      r.start[256] = static_cast<uint16_t>(i);
      return r;
    }();
    return a;
  }
  // The accessor named by the Lua string k of length len (it ends in a NUL), or null.
  const Member<T>* Find(const char* k, size_t len) const {
    const unsigned char c = static_cast<unsigned char>(k[0]);
    for (int i = start[c]; i < start[c + 1]; ++i) {
      const Entry& e = entries[static_cast<size_t>(i)];
      if (e.len != len) continue;
      if (len <= kWordsUpTo ? WordsOf(k, len) == e.words : std::memcmp(k, e.m->name, len) == 0)
        return e.m;
    }
    return nullptr;
  }
};

template <class T>
int Index(lua_State* L) {
  const T& v = Self<T>(L);
  size_t len = 0;
  // A number key turns into its text here, which names no member either way.
  if (const char* k = lua_tolstring(L, 2, &len)) {
    if (const Member<T>* m = Accessors<T>::Of().Find(k, len)) {
      if (m->number) {  // the common case, without a call through a pointer
        lua_pushnumber(L, static_cast<lua_Number>(v.*(m->number)));
        return 1;
      }
      return m->get(L, v);
    }
  }
  lua_pushvalue(L, 2);
  lua_rawget(L, lua_upvalueindex(1));  // a method, or nil
  return 1;
}

template <class T>
int NewIndex(lua_State* L) {
  T& v = Self<T>(L);
  size_t len = 0;
  const char* k = lua_type(L, 2) == LUA_TSTRING ? lua_tolstring(L, 2, &len) : nullptr;
  if (k) {
    const Member<T>* m = Accessors<T>::Of().Find(k, len);
    if (m && m->number) {
      v.*(m->number) = Num(L, 3, Info<T>::kName);
      return 0;
    }
    if (m && m->set) {
      m->set(L, v);
      return 0;
    }
  }
  return luaL_error(L, "%s has no settable field '%s'", Info<T>::kName,
                    k ? k : luaL_typename(L, 2));
}

template <class T>
int ToStringMeta(lua_State* L) {
  std::string s = engine::math::ToString(Self<T>(L));
  lua_pushlstring(L, s.data(), s.size());
  return 1;
}

template <class T>
int Eq(lua_State* L) {
  T* a = To<T>(L, 1);
  T* b = To<T>(L, 2);
  lua_pushboolean(L, a && b && *a == *b);
  return 1;
}

template <class T>
int Add(lua_State* L) {
  T* a = To<T>(L, 1);
  T* b = To<T>(L, 2);
  if (!a || !b)
    return luaL_error(L, "attempt to add %s and %s", luaL_typename(L, 1), luaL_typename(L, 2));
  T r = *a + *b;
  *New<T>(L) = r;
  return 1;
}

template <class T>
int Sub(lua_State* L) {
  T* a = To<T>(L, 1);
  T* b = To<T>(L, 2);
  if (!a || !b)
    return luaL_error(L, "attempt to subtract %s and %s", luaL_typename(L, 1), luaL_typename(L, 2));
  T r = *a - *b;
  *New<T>(L) = r;
  return 1;
}

template <class T>
int Unm(lua_State* L) {
  T r = Self<T>(L) * -1.f;
  *New<T>(L) = r;
  return 1;
}

// vector * number, number * vector, vector * vector (per component); Color likewise.
template <class T>
int Mul(lua_State* L) {
  T* a = To<T>(L, 1);
  T* b = To<T>(L, 2);
  T r;
  if (a && b) {
    r = *a * *b;
  } else if (a && lua_type(L, 2) == LUA_TNUMBER) {
    r = *a * static_cast<float>(lua_tonumber(L, 2));
  } else if (b && lua_type(L, 1) == LUA_TNUMBER) {
    r = *b * static_cast<float>(lua_tonumber(L, 1));
  } else {
    return luaL_error(L, "attempt to multiply %s and %s", luaL_typename(L, 1), luaL_typename(L, 2));
  }
  *New<T>(L) = r;
  return 1;
}

template <class T>
int Div(lua_State* L) {
  T* a = To<T>(L, 1);
  if (!a || lua_type(L, 2) != LUA_TNUMBER)
    return luaL_error(L, "attempt to divide %s by %s", luaL_typename(L, 1), luaL_typename(L, 2));
  T r = *a * (1.f / static_cast<float>(lua_tonumber(L, 2)));
  *New<T>(L) = r;
  return 1;
}

// ---- making the entries

template <class T, class G>
int TypedGet(lua_State* L, const T& v) {
  detail::PushValue(L, G{}(v));
  return 1;
}
template <class T, class G>
std::string GetterType(ApiDocs& d) {
  return detail::ApiTypeName<std::invoke_result_t<G, const T&>>(d, true);
}
template <class F, bool method>
ApiForm FormOf(ApiDocs& d) {
  return detail::ApiFormOf<detail::Traits<F>, method>(d);
}

// The entries of T's table. Getters, methods and statics given as lambdas must capture
// nothing: the binding makes them afresh for each call and stores nothing.
template <class T>
struct Def {
  using M = Member<T>;

  static M Constructor(lua_CFunction fn, std::string params, const char* doc) {
    M m{"(call)", "constructor", doc};
    m.fn = fn;
    m.params = std::move(params);
    m.result = Info<T>::kName;
    return m;
  }
  // A number member, read and assigned as a number.
  static M Field(const char* name, float T::*number, const char* doc) {
    M m{name, "field", doc};
    m.type = &GetterType<T, float (*)(const T&)>;
    m.number = number;
    return m;
  }
  template <class G>
  static M Field(const char* name, G, void (*set)(lua_State*, T&), const char* doc) {
    M m = Property(name, G{}, doc);
    m.kind = "field";
    m.set = set;
    return m;
  }
  template <class G>
  static M Property(const char* name, G, const char* doc) {
    static_assert(detail::kStateless<G>, "a value type's getter captures nothing");
    M m{name, "property", doc};
    m.get = &TypedGet<T, G>;
    m.type = &GetterType<T, G>;
    return m;
  }
  // A function taking the value first (a copy or a const reference).
  template <class F>
  static M Method(const char* name, F f, const char* doc) {
    return Method(name, f, Params{}, doc);
  }
  template <class F>
  static M Method(const char* name, F, Params params, const char* doc) {
    M m = Typed<F, true>(name, "method", doc);
    m.names = params.names;
    return m;
  }
  template <class F>
  static M Static(const char* name, F f, const char* doc) {
    return Static(name, f, Params{}, doc);
  }
  template <class F>
  static M Static(const char* name, F, Params params, const char* doc) {
    M m = Typed<F, false>(name, "static", doc);
    m.names = params.names;
    return m;
  }
  static M CMethod(const char* name, lua_CFunction fn, std::string params, std::string result,
                   const char* doc) {
    return Raw(name, "method", fn, std::move(params), std::move(result), doc);
  }
  static M CStatic(const char* name, lua_CFunction fn, std::string params, std::string result,
                   const char* doc) {
    return Raw(name, "static", fn, std::move(params), std::move(result), doc);
  }
  static M Meta(const char* name, lua_CFunction fn, std::string params, std::string result,
                const char* doc) {
    return Raw(name, "metamethod", fn, std::move(params), std::move(result), doc);
  }
  static M Constant(const char* name, const T& value, const char* doc) {
    M m{name, "constant", doc};
    m.value = value;
    return m;
  }

 private:
  template <class F, bool method>
  static M Typed(const char* name, const char* kind, const char* doc) {
    static_assert(detail::kStateless<F>, "a value type's function captures nothing");
    M m{name, kind, doc};
    m.fn = &detail::FreeTrampoline<F>;
    m.named = true;
    m.form = &FormOf<F, method>;
    return m;
  }
  static M Raw(const char* name, const char* kind, lua_CFunction fn, std::string params,
               std::string result, const char* doc) {
    M m{name, kind, doc};
    m.fn = fn;
    m.params = std::move(params);
    m.result = std::move(result);
    return m;
  }
};

// ---- binding a table (ValueTypes.cpp holds the parts that know no T)

struct ClassTables {
  int members;  // the methods: __index's upvalue
  int statics;  // behind the class table
  int meta;     // the instances' metatable, also in the registry at the type's key
};
// Pushes the three tables, the metatable with __name set; answers their indexes.
ClassTables BeginValueClass(lua_State* L, const char* name);
// Pushes fn as a member's function: named ones carry "Type.member" for their errors.
void PushMemberFunction(lua_State* L, lua_CFunction fn, bool named, const std::string& fullName);
// Makes the global class table (calling it constructs) and pops the three tables.
void EndValueClass(lua_State* L, const char* name, const ClassTables& t, lua_CFunction ctor);
// Records one member in the reference.
void RecordValueMember(ApiDocs& d, const char* cls, const char* name, const char* kind,
                       const char* description, std::string type, bool writable,
                       std::optional<ApiForm> form);

template <class T>
void RecordValueClass(ApiDocs& d, const std::vector<Member<T>>& members) {
  const char* cls = Info<T>::kName;
  d.Class(cls);
  for (const Member<T>& m : members) {
    if (m.IsAccessor()) {
      const bool writable = m.set || m.number;
      RecordValueMember(d, cls, m.name, m.kind, m.description, m.type(d), writable, {});
    } else if (m.value) {
      RecordValueMember(d, cls, m.name, m.kind, m.description, cls, false, {});
    } else if (m.form) {
      std::vector<ApiForm> forms{m.form(d)};
      NameForms(forms, Params(m.names));
      RecordValueMember(d, cls, m.name, m.kind, m.description, "", false, std::move(forms[0]));
    } else {
      RecordValueMember(d, cls, m.name, m.kind, m.description, "", false,
                        ParseForm(m.params, m.result));
    }
  }
}

// Binds T from its table: the instances' metatable (in the registry), the members and
// statics tables, and the global class table (empty, sealed; calling it constructs).
template <class T>
void BindValueClass(LuaEnv& env) {
  const std::vector<Member<T>>& members = ValueTable<T>::Get();
  Accessors<T>::Of();  // made now rather than on the first read
  lua_State* L = env.State();
  EH_LUA_STACK_CHECK(L, 0);
  if (ApiDocs* d = env.Docs()) RecordValueClass(*d, members);
  const char* name = Info<T>::kName;
  const ClassTables t = BeginValueClass(L, name);
  lua_pushvalue(L, t.members);
  lua_pushcclosure(L, &Index<T>, 1);
  lua_setfield(L, t.meta, "__index");
  lua_pushcfunction(L, &NewIndex<T>);
  lua_setfield(L, t.meta, "__newindex");
  lua_pushvalue(L, t.meta);
  lua_rawsetp(L, LUA_REGISTRYINDEX, &Info<T>::kMetaKey);  // constants below need it
  lua_CFunction ctor = nullptr;
  for (const Member<T>& m : members) {
    const std::string kind = m.kind;
    if (kind == "constructor") {
      ctor = m.fn;
      continue;
    }
    if (m.IsAccessor()) continue;  // found through Accessors
    if (m.value) {
      *New<T>(L) = *m.value;
    } else {
      PushMemberFunction(L, m.fn, m.named, std::string(name) + "." + m.name);
    }
    const int table = kind == "metamethod" ? t.meta : kind == "method" ? t.members : t.statics;
    lua_setfield(L, table, m.name);
  }
  EndValueClass(L, name, t, ctor);
}

}  // namespace vt

}  // namespace eh::script
