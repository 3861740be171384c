#include "engine/lua/ValueTypes.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include <glm/gtc/matrix_transform.hpp>

#include "script/lua/Bind.h"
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
}  // namespace vt

namespace {

using namespace engine;
using vt::Info;
using vt::New;
using vt::To;

// ---------------------------------------------------------------- raw helpers
// The functions below are plain Lua C functions: no C++ object with a destructor is alive
// when they raise an error (luaL_error unwinds with longjmp).

template <class T>
T& Self(lua_State* L) {
  T* p = To<T>(L, 1);
  if (!p) luaL_error(L, "%s expected", Info<T>::kName);
  return *p;
}

float Num(lua_State* L, int idx, const char* what) {
  int ok = 0;
  lua_Number n = lua_tonumberx(L, idx, &ok);
  if (!ok) luaL_error(L, "%s: number expected, got %s", what, luaL_typename(L, idx));
  return static_cast<float>(n);
}

float OptNum(lua_State* L, int idx, float def) {
  return lua_isnoneornil(L, idx) ? def : Num(L, idx, "argument");
}

bool Key(const char* k, size_t len, const char* name) {
  return std::strlen(name) == len && std::memcmp(k, name, len) == 0;
}

// ---- fields and computed properties, by type. Each pushes and answers 1, or 0.

int PushFloat(lua_State* L, float f) {
  lua_pushnumber(L, f);
  return 1;
}

template <class T>
int Push(lua_State* L, const T& v) {
  *New<T>(L) = v;
  return 1;
}

template <class V>
int VectorField(lua_State* L, const V& v, const char* k, size_t len) {
  constexpr int n = V::length();
  if (len == 1) {
    switch (k[0]) {
      case 'X':
        return PushFloat(L, v[0]);
      case 'Y':
        return PushFloat(L, v[1]);
      case 'Z':
        if constexpr (n > 2) return PushFloat(L, v[2]);
        return 0;
      case 'W':
        if constexpr (n > 3) return PushFloat(L, v[3]);
        return 0;
      default:
        return 0;
    }
  }
  if (Key(k, len, "Magnitude")) return PushFloat(L, glm::length(v));
  if (Key(k, len, "SqrMagnitude")) return PushFloat(L, glm::dot(v, v));
  if (Key(k, len, "Normalized")) return Push(L, math::Normalized(v));
  return 0;
}

template <class V>
bool VectorSet(lua_State* L, V& v, const char* k, size_t len) {
  constexpr int n = V::length();
  if (len != 1) return false;
  int i = k[0] == 'X' ? 0 : k[0] == 'Y' ? 1 : k[0] == 'Z' ? 2 : k[0] == 'W' ? 3 : 9;
  if (i >= n) return false;
  v[i] = Num(L, 3, Info<V>::kName);
  return true;
}

int Field(lua_State* L, const Vector2& v, const char* k, size_t len) {
  return VectorField(L, v, k, len);
}
int Field(lua_State* L, const Vector3& v, const char* k, size_t len) {
  return VectorField(L, v, k, len);
}
int Field(lua_State* L, const Vector4& v, const char* k, size_t len) {
  return VectorField(L, v, k, len);
}
bool SetField(lua_State* L, Vector2& v, const char* k, size_t len) {
  return VectorSet(L, v, k, len);
}
bool SetField(lua_State* L, Vector3& v, const char* k, size_t len) {
  return VectorSet(L, v, k, len);
}
bool SetField(lua_State* L, Vector4& v, const char* k, size_t len) {
  return VectorSet(L, v, k, len);
}

int Field(lua_State* L, const Quaternion& q, const char* k, size_t len) {
  if (len == 1) {
    switch (k[0]) {
      case 'X':
        return PushFloat(L, q.x);
      case 'Y':
        return PushFloat(L, q.y);
      case 'Z':
        return PushFloat(L, q.z);
      case 'W':
        return PushFloat(L, q.w);
      default:
        return 0;
    }
  }
  if (Key(k, len, "EulerAngles")) return Push(L, math::EulerAngles(q));
  if (Key(k, len, "Inverse")) return Push(L, glm::inverse(q));
  if (Key(k, len, "Normalized")) return Push(L, glm::normalize(q));
  return 0;
}
bool SetField(lua_State* L, Quaternion& q, const char* k, size_t len) {
  if (len != 1) return false;
  float* f = k[0] == 'X'   ? &q.x
             : k[0] == 'Y' ? &q.y
             : k[0] == 'Z' ? &q.z
             : k[0] == 'W' ? &q.w
                           : nullptr;
  if (!f) return false;
  *f = Num(L, 3, "Quaternion");
  return true;
}

template <class C>
auto* Channel(C& c, const char* k, size_t len) {
  if (len != 1) return static_cast<decltype(&c.r)>(nullptr);
  switch (k[0]) {
    case 'R':
      return &c.r;
    case 'G':
      return &c.g;
    case 'B':
      return &c.b;
    case 'A':
      return &c.a;
    default:
      return static_cast<decltype(&c.r)>(nullptr);
  }
}
int Field(lua_State* L, const Color& c, const char* k, size_t len) {
  if (auto* f = Channel(c, k, len)) return PushFloat(L, *f);
  if (Key(k, len, "Bytes")) return Push(L, c.ToBytes());
  return 0;
}
bool SetField(lua_State* L, Color& c, const char* k, size_t len) {
  auto* f = Channel(c, k, len);
  if (!f) return false;
  *f = Num(L, 3, "Color");
  return true;
}
int Field(lua_State* L, const Color32& c, const char* k, size_t len) {
  if (auto* f = Channel(c, k, len)) {
    lua_pushinteger(L, *f);
    return 1;
  }
  if (Key(k, len, "Floats")) return Push(L, Color::FromBytes(c));
  return 0;
}
bool SetField(lua_State* L, Color32& c, const char* k, size_t len) {
  auto* f = Channel(c, k, len);
  if (!f) return false;
  lua_Integer v = luaL_checkinteger(L, 3);
  if (v < 0 || v > 255) luaL_error(L, "Color32: a channel is 0..255, got %d", static_cast<int>(v));
  *f = static_cast<uint8_t>(v);
  return true;
}

int Field(lua_State* L, const Rect& r, const char* k, size_t len) {
  if (Key(k, len, "X")) return PushFloat(L, r.x);
  if (Key(k, len, "Y")) return PushFloat(L, r.y);
  if (Key(k, len, "Width")) return PushFloat(L, r.width);
  if (Key(k, len, "Height")) return PushFloat(L, r.height);
  if (Key(k, len, "Min")) return Push(L, r.Min());
  if (Key(k, len, "Max")) return Push(L, r.Max());
  if (Key(k, len, "Center")) return Push(L, r.Center());
  if (Key(k, len, "Size")) return Push(L, Vector2(r.width, r.height));
  return 0;
}
bool SetField(lua_State* L, Rect& r, const char* k, size_t len) {
  float* f = Key(k, len, "X")        ? &r.x
             : Key(k, len, "Y")      ? &r.y
             : Key(k, len, "Width")  ? &r.width
             : Key(k, len, "Height") ? &r.height
                                     : nullptr;
  if (!f) return false;
  *f = Num(L, 3, "Rect");
  return true;
}

int Field(lua_State* L, const Bounds& b, const char* k, size_t len) {
  if (Key(k, len, "Center")) return Push(L, b.center);
  if (Key(k, len, "Extents")) return Push(L, b.extents);
  if (Key(k, len, "Size")) return Push(L, b.Size());
  if (Key(k, len, "Min")) return Push(L, b.Min());
  if (Key(k, len, "Max")) return Push(L, b.Max());
  return 0;
}
bool SetField(lua_State* L, Bounds& b, const char* k, size_t len) {
  Vector3* v = Key(k, len, "Center") ? &b.center : Key(k, len, "Extents") ? &b.extents : nullptr;
  if (!v) return false;
  Vector3* in = To<Vector3>(L, 3);
  if (!in) luaL_error(L, "Bounds: Vector3 expected");
  *v = *in;
  return true;
}

int Field(lua_State* L, const Matrix4& m, const char* k, size_t len) {
  if (Key(k, len, "Inverse")) return Push(L, glm::inverse(m));
  if (Key(k, len, "Transpose")) return Push(L, glm::transpose(m));
  if (Key(k, len, "Determinant")) return PushFloat(L, glm::determinant(m));
  return 0;
}
bool SetField(lua_State*, Matrix4&, const char*, size_t) {
  return false;
}

// ---- metamethods

template <class T>
int Index(lua_State* L) {
  T& v = Self<T>(L);
  size_t len = 0;
  const char* k = lua_tolstring(L, 2, &len);
  if (k && lua_type(L, 2) == LUA_TSTRING && Field(L, v, k, len)) return 1;
  lua_pushvalue(L, 2);
  lua_rawget(L, lua_upvalueindex(1));  // the methods
  return 1;
}

template <class T>
int NewIndex(lua_State* L) {
  T& v = Self<T>(L);
  size_t len = 0;
  const char* k = lua_type(L, 2) == LUA_TSTRING ? lua_tolstring(L, 2, &len) : nullptr;
  if (k && SetField(L, v, k, len)) return 0;
  return luaL_error(L, "%s has no settable field '%s'", Info<T>::kName,
                    k ? k : luaL_typename(L, 2));
}

template <class T>
int ToStringMeta(lua_State* L) {
  std::string s = math::ToString(Self<T>(L));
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

// Quaternion * Quaternion (combined rotation), Quaternion * Vector3 (rotated vector).
int QuatMul(lua_State* L) {
  Quaternion* a = To<Quaternion>(L, 1);
  if (!a)
    return luaL_error(L, "attempt to multiply %s and %s", luaL_typename(L, 1), luaL_typename(L, 2));
  if (Quaternion* b = To<Quaternion>(L, 2)) {
    Quaternion r = *a * *b;
    *New<Quaternion>(L) = r;
  } else if (Vector3* v = To<Vector3>(L, 2)) {
    Vector3 r = *a * *v;
    *New<Vector3>(L) = r;
  } else {
    return luaL_error(L, "attempt to multiply Quaternion and %s", luaL_typename(L, 2));
  }
  return 1;
}

int MatMul(lua_State* L) {
  Matrix4* a = To<Matrix4>(L, 1);
  if (!a)
    return luaL_error(L, "attempt to multiply %s and %s", luaL_typename(L, 1), luaL_typename(L, 2));
  if (Matrix4* b = To<Matrix4>(L, 2)) {
    Matrix4 r = *a * *b;
    *New<Matrix4>(L) = r;
  } else if (Vector4* v = To<Vector4>(L, 2)) {
    Vector4 r = *a * *v;
    *New<Vector4>(L) = r;
  } else {
    return luaL_error(L, "attempt to multiply Matrix4 and %s", luaL_typename(L, 2));
  }
  return 1;
}

template <class V>
int Dot(lua_State* L) {
  V* a = To<V>(L, 1);
  V* b = To<V>(L, 2);
  if (!a || !b) return luaL_error(L, "%s.Dot: two %s expected", Info<V>::kName, Info<V>::kName);
  lua_pushnumber(L, glm::dot(*a, *b));
  return 1;
}

// ---- constructors (the class table's __call: argument 1 is the class table)

int NewVector2(lua_State* L) {
  Vector2 v(OptNum(L, 2, 0), OptNum(L, 3, 0));
  return Push(L, v);
}
int NewVector3(lua_State* L) {
  Vector3 v(OptNum(L, 2, 0), OptNum(L, 3, 0), OptNum(L, 4, 0));
  return Push(L, v);
}
int NewVector4(lua_State* L) {
  Vector4 v(OptNum(L, 2, 0), OptNum(L, 3, 0), OptNum(L, 4, 0), OptNum(L, 5, 0));
  return Push(L, v);
}
int NewQuaternion(lua_State* L) {  // (x, y, z, w); none: no rotation
  Quaternion q(OptNum(L, 5, 1), OptNum(L, 2, 0), OptNum(L, 3, 0), OptNum(L, 4, 0));
  return Push(L, q);
}
int NewColor(lua_State* L) {
  Color c{OptNum(L, 2, 0), OptNum(L, 3, 0), OptNum(L, 4, 0), OptNum(L, 5, 1)};
  return Push(L, c);
}
int NewColor32(lua_State* L) {
  auto ch = [L](int idx, lua_Integer def) {
    lua_Integer v = lua_isnoneornil(L, idx) ? def : luaL_checkinteger(L, idx);
    if (v < 0 || v > 255)
      luaL_error(L, "Color32: a channel is 0..255, got %d", static_cast<int>(v));
    return static_cast<uint8_t>(v);
  };
  Color32 c{ch(2, 0), ch(3, 0), ch(4, 0), ch(5, 255)};
  return Push(L, c);
}
int NewRect(lua_State* L) {
  Rect r{OptNum(L, 2, 0), OptNum(L, 3, 0), OptNum(L, 4, 0), OptNum(L, 5, 0)};
  return Push(L, r);
}
int NewBounds(lua_State* L) {  // (center, size)
  Bounds b;
  if (!lua_isnoneornil(L, 2)) {
    Vector3* c = To<Vector3>(L, 2);
    if (!c) return luaL_error(L, "Bounds(center, size): Vector3 expected");
    b.center = *c;
  }
  if (!lua_isnoneornil(L, 3)) {
    Vector3* s = To<Vector3>(L, 3);
    if (!s) return luaL_error(L, "Bounds(center, size): Vector3 expected");
    b.extents = *s * 0.5f;
  }
  return Push(L, b);
}
int NewMatrix4(lua_State* L) {
  return Push(L, Matrix4(1.f));
}

int SealedClass(lua_State* L) {
  return luaL_error(L, "%s is a host class: its members cannot be assigned",
                    lua_tostring(L, lua_upvalueindex(1)));
}

// Builds one class: the instances' metatable (in the registry), the class table (a
// global, empty, sealed; calling it constructs) and its statics table. `methods` and
// `statics` are filled by `fill` with (L, methodsIdx, staticsIdx).
template <class T, class Fill>
void MakeClass(lua_State* L, lua_CFunction ctor, const luaL_Reg* meta, Fill fill) {
  const char* name = Info<T>::kName;
  lua_newtable(L);  // methods
  const int methods = lua_gettop(L);
  lua_newtable(L);  // statics
  const int statics = lua_gettop(L);

  lua_newtable(L);  // instance metatable
  lua_pushstring(L, name);
  lua_setfield(L, -2, "__name");
  lua_pushvalue(L, methods);
  lua_pushcclosure(L, &Index<T>, 1);
  lua_setfield(L, -2, "__index");
  lua_pushcfunction(L, &NewIndex<T>);
  lua_setfield(L, -2, "__newindex");
  lua_pushcfunction(L, &ToStringMeta<T>);
  lua_setfield(L, -2, "__tostring");
  lua_pushcfunction(L, &Eq<T>);
  lua_setfield(L, -2, "__eq");
  for (const luaL_Reg* r = meta; r && r->name; ++r) {
    lua_pushcfunction(L, r->func);
    lua_setfield(L, -2, r->name);
  }
  lua_rawsetp(L, LUA_REGISTRYINDEX, &Info<T>::kMetaKey);
  fill(L, methods, statics);  // constants need the metatable

  lua_newtable(L);  // the class table
  lua_createtable(L, 0, 4);
  lua_pushstring(L, name);
  lua_setfield(L, -2, "__name");
  lua_pushvalue(L, statics);
  lua_setfield(L, -2, "__index");
  lua_pushstring(L, name);
  lua_pushcclosure(L, &SealedClass, 1);
  lua_setfield(L, -2, "__newindex");
  lua_pushcfunction(L, ctor);
  lua_setfield(L, -2, "__call");
  lua_setmetatable(L, -2);
  lua_setglobal(L, name);
  lua_settop(L, methods - 1);
}

// A function with converted arguments, as the binding makes them (for the members off
// the hot path).
template <class F>
void Fn(lua_State* L, int table, const char* cls, const char* name, F f) {
  std::string full = std::string(cls) + "." + name;
  detail::PushFunction(L, full.c_str(), std::move(f));
  lua_setfield(L, table, name);
}

void Raw(lua_State* L, int table, const char* name, lua_CFunction f) {
  lua_pushcfunction(L, f);
  lua_setfield(L, table, name);
}

template <class T>
void Const(lua_State* L, int table, const char* name, const T& v) {
  *New<T>(L) = v;
  lua_setfield(L, table, name);
}

template <class V>
void VectorStatics(lua_State* L, int methods, int statics) {
  const char* n = Info<V>::kName;
  Raw(L, statics, "Dot", &Dot<V>);
  Raw(L, methods, "Dot", &Dot<V>);
  Fn(L, statics, n, "Distance", [](V a, V b) { return glm::distance(a, b); });
  Fn(L, statics, n, "Lerp", [](V a, V b, float t) { return a + (b - a) * math::Clamp01(t); });
  Fn(L, statics, n, "LerpUnclamped", [](V a, V b, float t) { return a + (b - a) * t; });
  Fn(L, statics, n, "Scale", [](V a, V b) { return a * b; });
  Fn(L, statics, n, "Min", [](V a, V b) { return glm::min(a, b); });
  Fn(L, statics, n, "Max", [](V a, V b) { return glm::max(a, b); });
  Fn(L, statics, n, "MoveTowards", [](V from, V to, float maxDelta) {
    V d = to - from;
    float len = glm::length(d);
    return len <= maxDelta || len == 0.f ? to : from + d / len * maxDelta;
  });
  Fn(L, statics, n, "ClampMagnitude", [](V v, float max) {
    float len = glm::length(v);
    return len > max && len > 0.f ? v * (max / len) : v;
  });
  Fn(L, methods, n, "Normalize", [](V v) { return math::Normalized(v); });
  Const(L, statics, "Zero", V(0.f));
  Const(L, statics, "One", V(1.f));
}

// ---------------------------------------------------------------- RandomNumbers

struct RandomNumbers : Random {
  using Random::Random;
};

struct MathHelpers {};

// ---------------------------------------------------------------- the API reference
// The value types are not bound through BindClass (their members are plain C functions),
// so what they offer is recorded here by hand.

struct DocMember {
  const char* name;
  const char* kind;    // as ApiMember::kind
  const char* params;  // callables: "name: type, ..." (ParseForm); values: the type
  const char* result;
  const char* description;
};

void Record(ApiDocs& d, const char* cls, std::initializer_list<DocMember> members) {
  d.Class(cls);
  for (const auto& m : members) {
    ApiMember a;
    a.name = m.name;
    a.kind = m.kind;
    a.description = m.description;
    const std::string k = m.kind;
    if (k == "field" || k == "property" || k == "constant") {
      a.type = m.params;
      a.writable = k == "field";
    } else {
      a.forms.push_back(ParseForm(m.params, m.result));
    }
    d.Add(cls, std::move(a));
  }
}

void RecordVector(ApiDocs& d, const char* cls, const char* ctor,
                  std::initializer_list<DocMember> extra) {
  const std::string c = cls;
  const std::string a = "a: " + c, ab = a + ", b: " + c, abt = ab + ", t: number";
  Record(
      d, cls,
      {{"(call)", "constructor", ctor, cls, "A new value; missing components are 0."},
       {"X", "field", "number", "", "The first component."},
       {"Y", "field", "number", "", "The second component."},
       {"Magnitude", "property", "number", "", "The length."},
       {"SqrMagnitude", "property", "number", "", "The length squared."},
       {"Normalized", "property", cls, "", "The same direction with length 1 (zero stays zero)."},
       {"Normalize", "method", "", cls, "The same as Normalized."},
       {"Dot", "static", (ab).c_str(), "number", "The dot product."},
       {"Distance", "static", ab.c_str(), "number", "The distance between two points."},
       {"Lerp", "static", abt.c_str(), cls, "a to b by t, t kept within 0..1."},
       {"LerpUnclamped", "static", abt.c_str(), cls, "a to b by t, beyond 0..1 too."},
       {"Scale", "static", ab.c_str(), cls, "The product per component."},
       {"Min", "static", ab.c_str(), cls, "The smaller of each component."},
       {"Max", "static", ab.c_str(), cls, "The larger of each component."},
       {"MoveTowards", "static", ("from: " + c + ", to: " + c + ", maxDelta: number").c_str(), cls,
        "from moved towards to by at most maxDelta."},
       {"ClampMagnitude", "static", ("vector: " + c + ", maxLength: number").c_str(), cls,
        "The vector shortened to at most that length."},
       {"Zero", "constant", cls, "", "All components 0."},
       {"One", "constant", cls, "", "All components 1."},
       {"__add", "metamethod", ab.c_str(), cls, "a + b"},
       {"__sub", "metamethod", ab.c_str(), cls, "a - b"},
       {"__mul", "metamethod", ("a: " + c + "|number, b: " + c + "|number").c_str(), cls,
        "a vector times a number (either side), or per component"},
       {"__div", "metamethod", ("a: " + c + ", divisor: number").c_str(), cls,
        "a vector divided by a number"},
       {"__unm", "metamethod", a.c_str(), cls, "-a"},
       {"__eq", "metamethod", ab.c_str(), "boolean", "equal components"},
       {"__tostring", "metamethod", a.c_str(), "string", "\"(x, y, ...)\" with two decimals"}});
  Record(d, cls, extra);
}

void RecordValueTypes(ApiDocs& d) {
  RecordVector(d, "Vector2", "x: number?, y: number?",
               {{"Angle", "static", "from: Vector2, to: Vector2", "number",
                 "The angle between two directions in degrees."},
                {"Up", "constant", "Vector2", "", "(0, 1)"},
                {"Right", "constant", "Vector2", "", "(1, 0)"}});
  RecordVector(d, "Vector3", "x: number?, y: number?, z: number?",
               {{"Z", "field", "number", "", "The third component."},
                {"Cross", "static", "a: Vector3, b: Vector3", "Vector3", "The cross product."},
                {"Angle", "static", "from: Vector3, to: Vector3", "number",
                 "The angle between two directions in degrees."},
                {"Project", "static", "vector: Vector3, onto: Vector3", "Vector3",
                 "The vector projected onto another."},
                {"Reflect", "static", "direction: Vector3, normal: Vector3", "Vector3",
                 "The vector reflected off the plane of a normal."},
                {"Up", "constant", "Vector3", "", "(0, 1, 0)"},
                {"Down", "constant", "Vector3", "", "(0, -1, 0)"},
                {"Right", "constant", "Vector3", "", "(1, 0, 0)"},
                {"Left", "constant", "Vector3", "", "(-1, 0, 0)"},
                {"Forward", "constant", "Vector3", "", "(0, 0, 1)"},
                {"Back", "constant", "Vector3", "", "(0, 0, -1)"}});
  RecordVector(d, "Vector4", "x: number?, y: number?, z: number?, w: number?",
               {{"Z", "field", "number", "", "The third component."},
                {"W", "field", "number", "", "The fourth component."}});
  Record(d, "Quaternion",
         {{"(call)", "constructor", "x: number?, y: number?, z: number?, w: number?", "Quaternion",
           "The rotation (x, y, z, w); with none, no rotation."},
          {"X", "field", "number", "", "x"},
          {"Y", "field", "number", "", "y"},
          {"Z", "field", "number", "", "z"},
          {"W", "field", "number", "", "w"},
          {"EulerAngles", "property", "Vector3", "",
           "Euler angles in degrees (Z, then X, then Y), each 0..360."},
          {"Inverse", "property", "Quaternion", "", "The opposite rotation."},
          {"Normalized", "property", "Quaternion", "", "The same rotation of length 1."},
          {"Euler", "static", "x: number, y: number, z: number", "Quaternion",
           "The rotation of Euler angles in degrees."},
          {"AngleAxis", "static", "degrees: number, axis: Vector3", "Quaternion",
           "A turn of that many degrees about the axis."},
          {"Angle", "static", "a: Quaternion, b: Quaternion", "number",
           "The angle between two rotations in degrees."},
          {"Dot", "static", "a: Quaternion, b: Quaternion", "number", "The dot product."},
          {"Slerp", "static", "a: Quaternion, b: Quaternion, t: number", "Quaternion",
           "a to b by t (0..1) along the sphere."},
          {"LookRotation", "static", "forward: Vector3, up: Vector3?", "Quaternion",
           "The rotation that looks along forward, up kept up."},
          {"Identity", "constant", "Quaternion", "", "No rotation."},
          {"__mul", "metamethod", "a: Quaternion, b: Quaternion|Vector3", "Quaternion|Vector3",
           "Both rotations (the right one first), or the vector rotated."},
          {"__eq", "metamethod", "a: Quaternion, b: Quaternion", "boolean", "equal components"},
          {"__tostring", "metamethod", "a: Quaternion", "string", "\"(x, y, z, w)\""}});
  Record(d, "Color",
         {{"(call)", "constructor", "r: number?, g: number?, b: number?, a: number?", "Color",
           "A colour of channels 0..1 (alpha 1 when left out)."},
          {"R", "field", "number", "", "Red, 0..1."},
          {"G", "field", "number", "", "Green, 0..1."},
          {"B", "field", "number", "", "Blue, 0..1."},
          {"A", "field", "number", "", "Alpha, 0..1."},
          {"Bytes", "property", "Color32", "", "The colour in bytes, rounded."},
          {"Lerp", "static", "a: Color, b: Color, t: number", "Color",
           "a to b by t, t kept within 0..1."},
          {"White", "constant", "Color", "", "(1, 1, 1, 1)"},
          {"Black", "constant", "Color", "", "(0, 0, 0, 1)"},
          {"Red", "constant", "Color", "", "(1, 0, 0, 1)"},
          {"Green", "constant", "Color", "", "(0, 1, 0, 1)"},
          {"Blue", "constant", "Color", "", "(0, 0, 1, 1)"},
          {"Clear", "constant", "Color", "", "(0, 0, 0, 0)"},
          {"__add", "metamethod", "a: Color, b: Color", "Color", "a + b per channel"},
          {"__sub", "metamethod", "a: Color, b: Color", "Color", "a - b per channel"},
          {"__mul", "metamethod", "a: Color|number, b: Color|number", "Color",
           "per channel, or times a number"},
          {"__eq", "metamethod", "a: Color, b: Color", "boolean", "equal channels"},
          {"__tostring", "metamethod", "a: Color", "string", "\"RGBA(r, g, b, a)\""}});
  Record(d, "Color32",
         {{"(call)", "constructor", "r: integer?, g: integer?, b: integer?, a: integer?", "Color32",
           "A colour of channels 0..255 (alpha 255 when left out)."},
          {"R", "field", "integer", "", "Red, 0..255."},
          {"G", "field", "integer", "", "Green, 0..255."},
          {"B", "field", "integer", "", "Blue, 0..255."},
          {"A", "field", "integer", "", "Alpha, 0..255."},
          {"Floats", "property", "Color", "", "The colour in channels 0..1."},
          {"__eq", "metamethod", "a: Color32, b: Color32", "boolean", "equal channels"},
          {"__tostring", "metamethod", "a: Color32", "string", "\"RGBA(r, g, b, a)\""}});
  Record(d, "Rect",
         {{"(call)", "constructor", "x: number?, y: number?, width: number?, height: number?",
           "Rect", "A rectangle by its lower-left corner (x, y), width and height."},
          {"X", "field", "number", "", "The left edge."},
          {"Y", "field", "number", "", "The bottom edge."},
          {"Width", "field", "number", "", "The width."},
          {"Height", "field", "number", "", "The height."},
          {"Min", "property", "Vector2", "", "The lower-left corner."},
          {"Max", "property", "Vector2", "", "The upper-right corner."},
          {"Center", "property", "Vector2", "", "The centre."},
          {"Size", "property", "Vector2", "", "Width and height."},
          {"Contains", "method", "point: Vector2", "boolean",
           "Whether the point is inside (edges included)."},
          {"Overlaps", "method", "other: Rect", "boolean", "Whether the rectangles overlap."},
          {"__eq", "metamethod", "a: Rect, b: Rect", "boolean", "equal rectangles"},
          {"__tostring", "metamethod", "a: Rect", "string", "\"(x:, y:, width:, height:)\""}});
  Record(
      d, "Bounds",
      {{"(call)", "constructor", "center: Vector3?, size: Vector3?", "Bounds",
        "A box by its centre and size."},
       {"Center", "field", "Vector3", "", "The centre."},
       {"Extents", "field", "Vector3", "", "Half the size."},
       {"Size", "property", "Vector3", "", "The size."},
       {"Min", "property", "Vector3", "", "The smallest corner."},
       {"Max", "property", "Vector3", "", "The largest corner."},
       {"Contains", "method", "point: Vector3", "boolean",
        "Whether the point is inside (faces included)."},
       {"Intersects", "method", "other: Bounds", "boolean", "Whether the boxes meet."},
       {"Encapsulate", "method", "point: Vector3", "Bounds", "A copy grown to take in the point."},
       {"__eq", "metamethod", "a: Bounds, b: Bounds", "boolean", "equal boxes"},
       {"__tostring", "metamethod", "a: Bounds", "string", "\"Center: (...), Extents: (...)\""}});
  Record(
      d, "Matrix4",
      {{"(call)", "constructor", "", "Matrix4", "The identity matrix."},
       {"Inverse", "property", "Matrix4", "", "The inverse."},
       {"Transpose", "property", "Matrix4", "", "The transpose."},
       {"Determinant", "property", "number", "", "The determinant."},
       {"Get", "method", "row: integer, column: integer", "number",
        "The element at row and column, each 1..4."},
       {"MultiplyPoint", "method", "point: Vector3", "Vector3",
        "The point transformed (translation included)."},
       {"MultiplyVector", "method", "vector: Vector3", "Vector3",
        "The direction transformed (no translation)."},
       {"TRS", "static", "position: Vector3, rotation: Quaternion, scale: Vector3", "Matrix4",
        "Translation, rotation and scale as one matrix."},
       {"Translate", "static", "offset: Vector3", "Matrix4", "A translation."},
       {"Scale", "static", "scale: Vector3", "Matrix4", "A scale."},
       {"Rotate", "static", "rotation: Quaternion", "Matrix4", "A rotation."},
       {"Identity", "constant", "Matrix4", "", "The identity matrix."},
       {"__mul", "metamethod", "a: Matrix4, b: Matrix4|Vector4", "Matrix4|Vector4", "The product."},
       {"__eq", "metamethod", "a: Matrix4, b: Matrix4", "boolean", "equal elements"},
       {"__tostring", "metamethod", "a: Matrix4", "string", "four rows of four numbers"}});
}

}  // namespace

void BindValueTypes(LuaEnv& env) {
  lua_State* L = env.State();
  EH_LUA_STACK_CHECK(L, 0);
  if (ApiDocs* d = env.Docs()) RecordValueTypes(*d);

  static const luaL_Reg kVecMeta2[] = {{"__add", &Add<Vector2>}, {"__sub", &Sub<Vector2>},
                                       {"__mul", &Mul<Vector2>}, {"__div", &Div<Vector2>},
                                       {"__unm", &Unm<Vector2>}, {nullptr, nullptr}};
  static const luaL_Reg kVecMeta3[] = {{"__add", &Add<Vector3>}, {"__sub", &Sub<Vector3>},
                                       {"__mul", &Mul<Vector3>}, {"__div", &Div<Vector3>},
                                       {"__unm", &Unm<Vector3>}, {nullptr, nullptr}};
  static const luaL_Reg kVecMeta4[] = {{"__add", &Add<Vector4>}, {"__sub", &Sub<Vector4>},
                                       {"__mul", &Mul<Vector4>}, {"__div", &Div<Vector4>},
                                       {"__unm", &Unm<Vector4>}, {nullptr, nullptr}};
  static const luaL_Reg kColorMeta[] = {
      {"__add", &Add<Color>}, {"__sub", &Sub<Color>}, {"__mul", &Mul<Color>}, {nullptr, nullptr}};
  static const luaL_Reg kQuatMeta[] = {{"__mul", &QuatMul}, {nullptr, nullptr}};
  static const luaL_Reg kMatMeta[] = {{"__mul", &MatMul}, {nullptr, nullptr}};

  MakeClass<Vector2>(L, &NewVector2, kVecMeta2, [](lua_State* S, int m, int s) {
    VectorStatics<Vector2>(S, m, s);
    Fn(S, s, "Vector2", "Angle", [](Vector2 a, Vector2 b) {
      float d = glm::length(a) * glm::length(b);
      return d == 0.f ? 0.f
                      : std::acos(math::Clamp(glm::dot(a, b) / d, -1.f, 1.f)) * math::kRadToDeg;
    });
    Const(S, s, "Up", Vector2(0, 1));
    Const(S, s, "Right", Vector2(1, 0));
  });
  MakeClass<Vector3>(L, &NewVector3, kVecMeta3, [](lua_State* S, int m, int s) {
    VectorStatics<Vector3>(S, m, s);
    Fn(S, s, "Vector3", "Cross", [](Vector3 a, Vector3 b) { return glm::cross(a, b); });
    Fn(S, s, "Vector3", "Angle", [](Vector3 a, Vector3 b) {
      float d = glm::length(a) * glm::length(b);
      return d == 0.f ? 0.f
                      : std::acos(math::Clamp(glm::dot(a, b) / d, -1.f, 1.f)) * math::kRadToDeg;
    });
    Fn(S, s, "Vector3", "Project", [](Vector3 v, Vector3 onto) {
      float d = glm::dot(onto, onto);
      return d == 0.f ? Vector3(0.f) : onto * (glm::dot(v, onto) / d);
    });
    Fn(S, s, "Vector3", "Reflect",
       [](Vector3 v, Vector3 normal) { return glm::reflect(v, normal); });
    Const(S, s, "Up", Vector3(0, 1, 0));
    Const(S, s, "Down", Vector3(0, -1, 0));
    Const(S, s, "Right", Vector3(1, 0, 0));
    Const(S, s, "Left", Vector3(-1, 0, 0));
    Const(S, s, "Forward", Vector3(0, 0, 1));
    Const(S, s, "Back", Vector3(0, 0, -1));
  });
  MakeClass<Vector4>(L, &NewVector4, kVecMeta4,
                     [](lua_State* S, int m, int s) { VectorStatics<Vector4>(S, m, s); });
  MakeClass<Quaternion>(L, &NewQuaternion, kQuatMeta, [](lua_State* S, int, int s) {
    Fn(S, s, "Quaternion", "Euler", [](float x, float y, float z) {
      return math::Euler({x, y, z});
    });
    Fn(S, s, "Quaternion", "AngleAxis",
       [](float deg, Vector3 axis) { return math::AngleAxis(deg, axis); });
    Fn(S, s, "Quaternion", "Angle", [](Quaternion a, Quaternion b) { return math::Angle(a, b); });
    Fn(S, s, "Quaternion", "Dot", [](Quaternion a, Quaternion b) { return glm::dot(a, b); });
    Fn(S, s, "Quaternion", "Slerp",
       [](Quaternion a, Quaternion b, float t) { return glm::slerp(a, b, math::Clamp01(t)); });
    Fn(S, s, "Quaternion", "LookRotation", [](Vector3 forward, std::optional<Vector3> up) {
      Vector3 f = math::Normalized(forward);
      if (f == Vector3(0.f)) return Quaternion(1, 0, 0, 0);
      return glm::quatLookAtLH(f, up.value_or(Vector3(0, 1, 0)));
    });
    Const(S, s, "Identity", Quaternion(1, 0, 0, 0));
  });
  MakeClass<Color>(L, &NewColor, kColorMeta, [](lua_State* S, int, int s) {
    Fn(S, s, "Color", "Lerp",
       [](Color a, Color b, float t) { return a + (b - a) * math::Clamp01(t); });
    Const(S, s, "White", Color{1, 1, 1, 1});
    Const(S, s, "Black", Color{0, 0, 0, 1});
    Const(S, s, "Red", Color{1, 0, 0, 1});
    Const(S, s, "Green", Color{0, 1, 0, 1});
    Const(S, s, "Blue", Color{0, 0, 1, 1});
    Const(S, s, "Clear", Color{0, 0, 0, 0});
  });
  MakeClass<Color32>(L, &NewColor32, nullptr, [](lua_State*, int, int) {});
  MakeClass<Rect>(L, &NewRect, nullptr, [](lua_State* S, int m, int) {
    Fn(S, m, "Rect", "Contains", [](Rect r, Vector2 p) { return r.Contains(p); });
    Fn(S, m, "Rect", "Overlaps", [](Rect r, Rect o) { return r.Overlaps(o); });
  });
  MakeClass<Bounds>(L, &NewBounds, nullptr, [](lua_State* S, int m, int) {
    Fn(S, m, "Bounds", "Contains", [](Bounds b, Vector3 p) { return b.Contains(p); });
    Fn(S, m, "Bounds", "Intersects", [](Bounds b, Bounds o) { return b.Intersects(o); });
    Fn(S, m, "Bounds", "Encapsulate", [](Bounds b, Vector3 p) {
      b.Encapsulate(p);
      return b;  // a value: the grown copy
    });
  });
  MakeClass<Matrix4>(L, &NewMatrix4, kMatMeta, [](lua_State* S, int m, int s) {
    Fn(S, s, "Matrix4", "TRS",
       [](Vector3 t, Quaternion r, Vector3 sc) { return math::TRS(t, r, sc); });
    Fn(S, s, "Matrix4", "Translate", [](Vector3 t) { return glm::translate(Matrix4(1.f), t); });
    Fn(S, s, "Matrix4", "Scale", [](Vector3 sc) { return glm::scale(Matrix4(1.f), sc); });
    Fn(S, s, "Matrix4", "Rotate", [](Quaternion q) { return glm::mat4_cast(q); });
    Const(S, s, "Identity", Matrix4(1.f));
    // Rows and columns count from 1, as Lua does.
    Fn(S, m, "Matrix4", "Get", [](const Matrix4& mx, int row, int col) {
      if (row < 1 || row > 4 || col < 1 || col > 4)
        throw std::out_of_range("Matrix4.Get: row and column are 1..4");
      return mx[col - 1][row - 1];
    });
    Fn(S, m, "Matrix4", "MultiplyPoint",
       [](const Matrix4& mx, Vector3 p) { return Vector3(mx * Vector4(p, 1.f)); });
    Fn(S, m, "Matrix4", "MultiplyVector",
       [](const Matrix4& mx, Vector3 v) { return Vector3(mx * Vector4(v, 0.f)); });
  });

  BindClass<MathHelpers>(env, "MathHelpers")
      .Constant("Pi", static_cast<double>(math::kPi), "The ratio of a circle to its diameter.")
      .Constant("Deg2Rad", static_cast<double>(math::kDegToRad),
                "Degrees to radians: multiply by it.")
      .Constant("Rad2Deg", static_cast<double>(math::kRadToDeg),
                "Radians to degrees: multiply by it.")
      .StaticMethod(
          "Clamp", [](float v, float lo, float hi) { return math::Clamp(v, lo, hi); },
          Params("v, lo, hi"), "The value kept within lo..hi.")
      .StaticMethod(
          "Clamp01", [](float v) { return math::Clamp01(v); }, Params("v"),
          "The value kept within 0..1.")
      .StaticMethod(
          "Lerp", [](float a, float b, float t) { return math::Lerp(a, b, t); }, Params("a, b, t"),
          "a to b by t, t kept within 0..1.")
      .StaticMethod(
          "LerpUnclamped", [](float a, float b, float t) { return math::LerpUnclamped(a, b, t); },
          Params("a, b, t"), "a to b by t, beyond 0..1 too.")
      .StaticMethod(
          "InverseLerp", [](float a, float b, float v) { return math::InverseLerp(a, b, v); },
          Params("a, b, v"), "Where v lies from a to b, 0..1 (0 when a equals b).")
      .StaticMethod(
          "MoveTowards", [](float c, float t, float d) { return math::MoveTowards(c, t, d); },
          Params("current, target, maxDelta"), "current moved towards target by at most maxDelta.")
      .StaticMethod(
          "DeltaAngle", [](float a, float b) { return math::DeltaAngle(a, b); },
          Params("current, target"),
          "The shortest turn from one angle to another in degrees, -180..180.")
      .StaticMethod(
          "Repeat", [](float v, float len) { return math::Repeat(v, len); }, Params("v, length"),
          "v wrapped into 0..length.")
      .StaticMethod(
          "PingPong", [](float v, float len) { return math::PingPong(v, len); },
          Params("v, length"), "v bounced between 0 and length.")
      .StaticMethod(
          "SmoothStep", [](float a, float b, float t) { return math::SmoothStep(a, b, t); },
          Params("from, to, t"), "from to to by t along a smooth S curve.")
      .StaticMethod(
          "Approximately", [](float a, float b) { return math::Approximately(a, b); },
          Params("a, b"), "Whether two numbers are equal within a small tolerance.")
      .StaticMethod(
          "Sign", [](float v) { return v < 0 ? -1.f : 1.f; }, Params("v"),
          "-1 for negative numbers, else 1.");
  BindClass<RandomNumbers>(env, "RandomNumbers")
      .Factory(
          [](std::optional<int64_t> seed) {
            return std::make_shared<RandomNumbers>(static_cast<uint64_t>(seed.value_or(5489)));
          },
          Params("seed"),
          "A generator of numbers, the same ones for the same seed on every machine.")
      .Method(
          "Seed", [](RandomNumbers& r, int64_t s) { r.Seed(static_cast<uint64_t>(s)); },
          Params("seed"), "Starts the sequence of numbers again from that seed.")
      .Method(
          "Value", [](RandomNumbers& r) { return r.Value(); }, "A number in 0..1 (1 excluded).")
      .Method(
          "Range",
          [](RandomNumbers& r, double lo, double hi) {
            return static_cast<double>(r.Range(static_cast<float>(lo), static_cast<float>(hi)));
          },
          Params("lo, hi"), "A number in lo..hi.")
      .Method(
          "RangeInt", [](RandomNumbers& r, int64_t lo, int64_t hi) { return r.RangeInt(lo, hi); },
          Params("lo, hi"), "An integer in lo..hi-1 (lo when hi <= lo).")
      .Method(
          "InsideUnitCircle", [](RandomNumbers& r) { return r.InsideUnitCircle(); },
          "A Vector2 inside the circle of radius 1.")
      .Method(
          "OnUnitSphere", [](RandomNumbers& r) { return r.OnUnitSphere(); },
          "A Vector3 of length 1.");
}

}  // namespace eh::script
