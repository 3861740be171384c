// Binds Quaternion from its member table (ValueClass.h). Thread: frame loop only.
#include <vector>

#include "engine/lua/ValueClass.h"

namespace eh::script {

namespace vt {

namespace {

using engine::Quaternion;
using engine::Vector3;
namespace math = engine::math;
using D = Def<Quaternion>;

// Script arguments begin at stack index 2, so x, y, z, w sit at 2 to 5.
int NewQuaternion(lua_State* L) {  // (x, y, z, w); none: no rotation
  // glm's constructor takes w first, hence index 5 ahead of 2, 3 and 4. Only w defaults to 1,
  // which makes the empty call the identity. The numbers are used as given and not normalised:
  // Quaternion(1) has x = 1 and w = 1, length about 1.41.
  Quaternion q(OptNum(L, 5, 1), OptNum(L, 2, 0), OptNum(L, 3, 0), OptNum(L, 4, 0));
  return Push(L, q);
}

// Quaternion * Quaternion (combined rotation), Quaternion * Vector3 (rotated vector).
int QuatMul(lua_State* L) {
  Quaternion* a = To<Quaternion>(L, 1);
  // Reached when only the right operand is a quaternion, as in 2 * q; luaL_error does not return.
  if (!a)
    return luaL_error(L, "attempt to multiply %s and %s", luaL_typename(L, 1), luaL_typename(L, 2));
  if (Quaternion* b = To<Quaternion>(L, 2)) {
    // The order matters, as rotations do not commute: (a * b) * v equals a * (b * v).
    Quaternion r = *a * *b;
    *New<Quaternion>(L) = r;
  } else if (Vector3* v = To<Vector3>(L, 2)) {
    // glm's formula assumes a quaternion of length 1; with another length the result is not a pure
    // rotation. Scripts that set components by hand should go through Normalized first.
    Vector3 r = *a * *v;
    *New<Vector3>(L) = r;
  } else {
    return luaL_error(L, "attempt to multiply Quaternion and %s", luaL_typename(L, 2));
  }
  return 1;
}

// X, Y, Z and W are bound straight to the members, whereas the properties are computed at each
// read and return new values: reading Normalized leaves the quaternion itself as it was.
// glm::inverse divides by the squared length, so it also holds for other lengths: w = 2 alone
// gives w = 0.5.
std::vector<Member<Quaternion>> Fields() {
  return {
      D::Constructor(&NewQuaternion, "x: number?, y: number?, z: number?, w: number?",
                     "The rotation (x, y, z, w); with none, no rotation."),
      D::Field("X", &Quaternion::x, "x"),
      D::Field("Y", &Quaternion::y, "y"),
      D::Field("Z", &Quaternion::z, "z"),
      D::Field("W", &Quaternion::w, "w"),
      D::Property(
          "EulerAngles", [](const Quaternion& q) { return math::EulerAngles(q); },
          "Euler angles in degrees (Z, then X, then Y), each 0..360."),
      D::Property(
          "Inverse", [](const Quaternion& q) { return glm::inverse(q); }, "The opposite rotation."),
      D::Property(
          "Normalized", [](const Quaternion& q) { return glm::normalize(q); },
          "The same rotation of length 1."),
  };
}

// Slerp clamps t first, so t = 1.5 gives the same as t = 1 and never turns past b.
std::vector<Member<Quaternion>> Functions() {
  return {
      D::Static(
          "Euler",
          [](float x, float y, float z) {
            return math::Euler({x, y, z});
          },
          Params("x, y, z"), "The rotation of Euler angles in degrees."),
      D::Static(
          "AngleAxis", [](float deg, Vector3 axis) { return math::AngleAxis(deg, axis); },
          Params("degrees, axis"), "A turn of that many degrees about the axis."),
      D::Static(
          "Angle", [](Quaternion a, Quaternion b) { return math::Angle(a, b); }, Params("a, b"),
          "The angle between two rotations in degrees."),
      D::Static(
          "Dot", [](Quaternion a, Quaternion b) { return glm::dot(a, b); }, Params("a, b"),
          "The dot product."),
      D::Static(
          "Slerp",
          [](Quaternion a, Quaternion b, float t) { return glm::slerp(a, b, math::Clamp01(t)); },
          Params("a, b, t"), "a to b by t (0..1) along the sphere."),
      D::Static(
          "LookRotation",
          [](Vector3 forward, std::optional<Vector3> up) {
            Vector3 f = math::Normalized(forward);
            // A zero direction has nothing to look along, so the answer is no rotation (w = 1, the
            // rest 0).
            if (f == Vector3(0.f)) return Quaternion(1, 0, 0, 0);
            // The left-handed form turns +Z onto forward and needs a unit direction, which is why
            // it gets f. Forward (0, 0, 5) becomes (0, 0, 1) and, with the default up of +Y, gives
            // the identity.
            return glm::quatLookAtLH(f, up.value_or(Vector3(0, 1, 0)));
          },
          Params("forward, up"), "The rotation that looks along forward, up kept up."),
      D::Constant("Identity", Quaternion(1, 0, 0, 0), "No rotation."),
      D::Meta("__mul", &QuatMul, "a: Quaternion, b: Quaternion|Vector3", "Quaternion|Vector3",
              "Both rotations (the right one first), or the vector rotated."),
      D::Meta("__eq", &Eq<Quaternion>, "a: Quaternion, b: Quaternion", "boolean",
              "equal components"),
      D::Meta("__tostring", &ToStringMeta<Quaternion>, "a: Quaternion", "string",
              "\"(x, y, z, w)\""),
  };
}

// Joins the two halves into one list, data members first and then functions and metamethods. A new
// member goes into either half.
std::vector<Member<Quaternion>> MakeTable() {
  auto t = Fields();
  auto f = Functions();
  t.insert(t.end(), f.begin(), f.end());
  return t;
}

}  // namespace

template <>
const std::vector<Member<Quaternion>>& ValueTable<Quaternion>::Get() {
  // Made once, on first use; callers get a reference to this one list, which lasts until the
  // program ends.
  static const std::vector<Member<Quaternion>> k = MakeTable();
  return k;
}

}  // namespace vt

void BindQuaternion(LuaEnv& env) {
  vt::BindValueClass<engine::Quaternion>(env);
}

}  // namespace eh::script
