// Binds Vector2, Vector3 and Vector4 from their member tables (ValueClass.h).
// Thread: frame loop only.
#include <cmath>
#include <string>
#include <vector>

#include "engine/lua/ValueClass.h"

namespace eh::script {

namespace vt {

namespace {

using engine::Vector2;
using engine::Vector3;
using engine::Vector4;
namespace math = engine::math;

// Serves both `v:Dot(w)` and `Vector3.Dot(a, b)`: a colon call puts v at index 1, so both forms
// arrive with the same stack.
template <class V>
int Dot(lua_State* L) {
  V* a = To<V>(L, 1);
  V* b = To<V>(L, 2);
  // To answers null for other vector types too, so a Vector2 with a Vector3 ends here. luaL_error
  // does not come back; the return only completes the function.
  if (!a || !b) return luaL_error(L, "%s.Dot: two %s expected", Info<V>::kName, Info<V>::kName);
  lua_pushnumber(L, glm::dot(*a, *b));
  return 1;
}

// Runs as the class table's __call, so index 1 is the class table itself and the components start
// at 2. Nil counts as missing: Vector2(nil, 5) gives (0, 5). An argument that does not convert to
// a number raises an error before anything is pushed.
int NewVector2(lua_State* L) {
  Vector2 v(OptNum(L, 2, 0), OptNum(L, 3, 0));
  return Push(L, v);
}
int NewVector3(lua_State* L) {
  Vector3 v(OptNum(L, 2, 0), OptNum(L, 3, 0), OptNum(L, 4, 0));
  return Push(L, v);
}
// The fourth component defaults to 0 like the others: Vector4(1, 2) gives (1, 2, 0, 0).
int NewVector4(lua_State* L) {
  Vector4 v(OptNum(L, 2, 0), OptNum(L, 3, 0), OptNum(L, 4, 0), OptNum(L, 5, 0));
  return Push(L, v);
}

// The inputs need not have length 1, since the dot product is divided by both lengths. If either
// is zero there is no direction, and the answer is 0 rather than a division by zero.
template <class V>
float Angle(V a, V b) {
  float d = glm::length(a) * glm::length(b);
  // Rounding can carry the quotient slightly past 1 for parallel vectors, where acos would give
  // NaN, hence the clamp. For (1, 0) and (0, 2), d is 2, the dot product 0 and the angle 90.
  return d == 0.f ? 0.f : std::acos(math::Clamp(glm::dot(a, b) / d, -1.f, 1.f)) * math::kRadToDeg;
}

// What every vector has: the first two components, length and direction.
template <class V>
void AddVectorBasics(std::vector<Member<V>>& out, lua_CFunction ctor, const char* ctorParams) {
  using D = Def<V>;
  // May end with this call, because CMethod keeps its own copy in Member::params. Names and
  // descriptions are kept as bare pointers, so those have to outlive the table, as literals do.
  const std::string c = Info<V>::kName;
  // Index searches the accessors before the methods table, so a method must not share its name
  // with a field or property. Normalized and Normalize are therefore two names, one read and one
  // called.
  out.insert(
      out.end(),
      {D::Constructor(ctor, ctorParams, "A new value; missing components are 0."),
       D::Field("X", &V::x, "The first component."), D::Field("Y", &V::y, "The second component."),
       D::Property(
           "Magnitude", [](const V& v) { return glm::length(v); }, "The length."),
       D::Property(
           "SqrMagnitude", [](const V& v) { return glm::dot(v, v); }, "The length squared."),
       D::Property(
           "Normalized", [](const V& v) { return math::Normalized(v); },
           "The same direction with length 1 (zero stays zero)."),
       D::Method(
           "Normalize", [](V v) { return math::Normalized(v); }, "The same as Normalized."),
       D::CMethod("Dot", &Dot<V>, "other: " + c, "number",
                  "The dot product with another vector.")});
}

// The functions of two vectors, the constants and the operators every vector has.
template <class V>
void AddVectorCommon(std::vector<Member<V>>& out) {
  using D = Def<V>;
  const std::string c = Info<V>::kName;
  const std::string ab = "a: " + c + ", b: " + c;
  // This Dot does not clash with the method of that name: BindValueClass puts statics and methods
  // in separate tables.
  out.insert(
      out.end(),
      {D::CStatic("Dot", &Dot<V>, ab, "number", "The dot product."),
       D::Static(
           "Distance", [](V a, V b) { return glm::distance(a, b); }, Params("a, b"),
           "The distance between two points."),
       D::Static(
           "Lerp", [](V a, V b, float t) { return a + (b - a) * math::Clamp01(t); },
           Params("a, b, t"), "a to b by t, t kept within 0..1."),
       D::Static(
           "LerpUnclamped", [](V a, V b, float t) { return a + (b - a) * t; }, Params("a, b, t"),
           "a to b by t, beyond 0..1 too."),
       D::Static(
           "Scale", [](V a, V b) { return a * b; }, Params("a, b"), "The product per component."),
       D::Static(
           "Min", [](V a, V b) { return glm::min(a, b); }, Params("a, b"),
           "The smaller of each component."),
       D::Static(
           "Max", [](V a, V b) { return glm::max(a, b); }, Params("a, b"),
           "The larger of each component."),
       D::Static(
           "MoveTowards",
           [](V from, V to, float maxDelta) {
             // From (0, 0) to (3, 4) with maxDelta 2, len is 5 and the result (1.2, 1.6). Within
             // reach, `to` itself is returned, so repeated steps land on it exactly. The test for
             // 0 matters when maxDelta is negative, where equal points would otherwise divide by
             // zero.
             V d = to - from;
             float len = glm::length(d);
             return len <= maxDelta || len == 0.f ? to : from + d / len * maxDelta;
           },
           Params("from, to, maxDelta"), "from moved towards to by at most maxDelta."),
       D::Static(
           "ClampMagnitude",
           [](V v, float max) {
             // Scales only when too long: (3, 4) with max 2 is multiplied by 0.4, giving (1.2,
             // 1.6). The test for 0 keeps a zero vector from dividing by zero when max is
             // negative.
             float len = glm::length(v);
             return len > max && len > 0.f ? v * (max / len) : v;
           },
           Params("vector, maxLength"), "The vector shortened to at most that length."),
       D::Constant("Zero", V(0.f), "All components 0."),
       D::Constant("One", V(1.f), "All components 1.")});
}

// These go into the instances' metatable. __index and __newindex are missing here because
// BindValueClass sets them itself. Lua passes operands in written order, so Mul has to accept the
// number on either side, while Div takes it only on the right.
template <class V>
void AddVectorOperators(std::vector<Member<V>>& out) {
  using D = Def<V>;
  const std::string c = Info<V>::kName;
  const std::string ab = "a: " + c + ", b: " + c;
  out.insert(out.end(),
             {D::Meta("__add", &Add<V>, ab, c, "a + b"), D::Meta("__sub", &Sub<V>, ab, c, "a - b"),
              D::Meta("__mul", &Mul<V>, "a: " + c + "|number, b: " + c + "|number", c,
                      "a vector times a number (either side), or per component"),
              D::Meta("__div", &Div<V>, "a: " + c + ", divisor: number", c,
                      "a vector divided by a number"),
              D::Meta("__unm", &Unm<V>, "a: " + c, c, "-a"),
              D::Meta("__eq", &Eq<V>, ab, "boolean", "equal components"),
              D::Meta("__tostring", &ToStringMeta<V>, "a: " + c, "string",
                      "\"(x, y, ...)\" with two decimals")});
}

template <class V>
std::vector<Member<V>> VectorTable(lua_CFunction ctor, const char* ctorParams) {
  // The order of the rows is the order in which RecordValueClass records them; finding a member
  // does not depend on it.
  std::vector<Member<V>> t;
  AddVectorBasics(t, ctor, ctorParams);
  AddVectorCommon(t);
  AddVectorOperators(t);
  return t;
}

std::vector<Member<Vector2>> MakeVector2Table() {
  using D = Def<Vector2>;
  auto t = VectorTable<Vector2>(&NewVector2, "x: number?, y: number?");
  // FixedFn carries the function in its type. Static uses only the type of its argument and drops
  // the value, so a plain function pointer would be lost.
  t.insert(t.end(), {D::Static("Angle", detail::FixedFn<&Angle<Vector2>>{}, Params("from, to"),
                               "The angle between two directions in degrees."),
                     D::Constant("Up", Vector2(0, 1), "(0, 1)"),
                     D::Constant("Right", Vector2(1, 0), "(1, 0)")});
  return t;
}

// Adds what needs exactly three components. Reflect expects a normal of length 1, since
// glm::reflect does not normalize it.
std::vector<Member<Vector3>> MakeVector3Table() {
  using D = Def<Vector3>;
  auto t = VectorTable<Vector3>(&NewVector3, "x: number?, y: number?, z: number?");
  t.insert(t.end(),
           {D::Field("Z", &Vector3::z, "The third component."),
            D::Static(
                "Cross", [](Vector3 a, Vector3 b) { return glm::cross(a, b); }, Params("a, b"),
                "The cross product."),
            D::Static("Angle", detail::FixedFn<&Angle<Vector3>>{}, Params("from, to"),
                      "The angle between two directions in degrees."),
            D::Static(
                "Project",
                [](Vector3 v, Vector3 onto) {
                  // `onto` may have any length, as d is its length squared: (2, 3, 0) onto (4, 0,
                  // 0) gives 8 / 16 = 0.5 and so (2, 0, 0). A zero `onto` gives the zero vector
                  // instead of NaN.
                  float d = glm::dot(onto, onto);
                  return d == 0.f ? Vector3(0.f) : onto * (glm::dot(v, onto) / d);
                },
                Params("vector, onto"), "The vector projected onto another."),
            D::Static(
                "Reflect", [](Vector3 v, Vector3 normal) { return glm::reflect(v, normal); },
                Params("direction, normal"), "The vector reflected off the plane of a normal."),
            D::Constant("Up", Vector3(0, 1, 0), "(0, 1, 0)"),
            D::Constant("Down", Vector3(0, -1, 0), "(0, -1, 0)"),
            D::Constant("Right", Vector3(1, 0, 0), "(1, 0, 0)"),
            D::Constant("Left", Vector3(-1, 0, 0), "(-1, 0, 0)"),
            D::Constant("Forward", Vector3(0, 0, 1), "(0, 0, 1)"),
            D::Constant("Back", Vector3(0, 0, -1), "(0, 0, -1)")});
  return t;
}

// Has no Angle and no direction constants; Zero and One come from the common rows.
std::vector<Member<Vector4>> MakeVector4Table() {
  using D = Def<Vector4>;
  auto t = VectorTable<Vector4>(&NewVector4, "x: number?, y: number?, z: number?, w: number?");
  t.insert(t.end(), {D::Field("Z", &Vector4::z, "The third component."),
                     D::Field("W", &Vector4::w, "The fourth component.")});
  return t;
}

}  // namespace

// The specializations of Get stand before the BindVector functions because each must be declared
// before the use that would instantiate it.
template <>
const std::vector<Member<Vector2>>& ValueTable<Vector2>::Get() {
  // Built on the first call and shared by later ones. Accessors keeps pointers to its entries, so
  // the vector must not grow or be replaced afterwards.
  static const std::vector<Member<Vector2>> k = MakeVector2Table();
  return k;
}
template <>
const std::vector<Member<Vector3>>& ValueTable<Vector3>::Get() {
  static const std::vector<Member<Vector3>> k = MakeVector3Table();
  return k;
}
template <>
const std::vector<Member<Vector4>>& ValueTable<Vector4>::Get() {
  static const std::vector<Member<Vector4>> k = MakeVector4Table();
  return k;
}

}  // namespace vt

// The member table is shared between environments, but each call makes the metatable and the
// global class table anew in that environment's Lua state.
void BindVector2(LuaEnv& env) {
  vt::BindValueClass<engine::Vector2>(env);
}
void BindVector3(LuaEnv& env) {
  vt::BindValueClass<engine::Vector3>(env);
}
void BindVector4(LuaEnv& env) {
  vt::BindValueClass<engine::Vector4>(env);
}

}  // namespace eh::script
