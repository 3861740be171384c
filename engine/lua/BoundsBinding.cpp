// Binds Bounds from its member table (ValueClass.h). Thread: frame loop only.
#include <vector>

#include "engine/lua/ValueClass.h"

namespace eh::script {

namespace vt {

namespace {

using engine::Bounds;
using engine::Vector3;

// The arguments are read from stack index 2 on. Each may be missing or nil on its own, and the box
// then keeps its default for that part: Bounds(nil, size) sets only the extents.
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
    // The box stores half sizes: a size of (2, 4, 6) becomes extents of (1, 2, 3).
    b.extents = *s * 0.5f;
  }
  return Push(L, b);
}

// The field is a template argument, so one body serves Center and Extents and each instance is
// still a plain function. The assigned value is at stack index 3.
template <Vector3 Bounds::*f>
void SetPart(lua_State* L, Bounds& b) {
  Vector3* in = To<Vector3>(L, 3);
  // luaL_error does not return, so the null pointer is never dereferenced below.
  if (!in) luaL_error(L, "Bounds: Vector3 expected");
  b.*f = *in;
}

// The getters return copies: a script moves a box by assigning a whole Vector3 to Center or
// Extents. Size, Min and Max have no setter.
std::vector<Member<Bounds>> MakeTable() {
  using D = Def<Bounds>;
  return {
      D::Constructor(&NewBounds, "center: Vector3?, size: Vector3?",
                     "A box by its centre and size."),
      D::Field(
          "Center", [](const Bounds& b) { return b.center; }, &SetPart<&Bounds::center>,
          "The centre."),
      D::Field(
          "Extents", [](const Bounds& b) { return b.extents; }, &SetPart<&Bounds::extents>,
          "Half the size."),
      D::Property(
          "Size", [](const Bounds& b) { return b.Size(); }, "The size."),
      D::Property(
          "Min", [](const Bounds& b) { return b.Min(); }, "The smallest corner."),
      D::Property(
          "Max", [](const Bounds& b) { return b.Max(); }, "The largest corner."),
      D::Method(
          "Contains", [](Bounds b, Vector3 p) { return b.Contains(p); }, Params("point"),
          "Whether the point is inside (faces included)."),
      D::Method(
          "Intersects", [](Bounds b, Bounds o) { return b.Intersects(o); }, Params("other"),
          "Whether the boxes meet."),
      D::Method(
          "Encapsulate",
          [](Bounds b, Vector3 p) {
            // b is the lambda's own parameter, so the script's box stays as it was.
            b.Encapsulate(p);
            return b;  // a value: the grown copy
          },
          Params("point"), "A copy grown to take in the point."),
      D::Meta("__eq", &Eq<Bounds>, "a: Bounds, b: Bounds", "boolean", "equal boxes"),
      D::Meta("__tostring", &ToStringMeta<Bounds>, "a: Bounds", "string",
              "\"Center: (...), Extents: (...)\""),
  };
}

}  // namespace

template <>
const std::vector<Member<Bounds>>& ValueTable<Bounds>::Get() {
  // Built on the first call and then shared by later ones, so the returned reference stays valid.
  static const std::vector<Member<Bounds>> k = MakeTable();
  return k;
}

}  // namespace vt

void BindBounds(LuaEnv& env) {
  vt::BindValueClass<engine::Bounds>(env);
}

}  // namespace eh::script
