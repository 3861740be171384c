// Binds Rect from its member table (ValueClass.h). Thread: frame loop only.
#include <vector>

#include "engine/lua/ValueClass.h"

namespace eh::script {

namespace vt {

namespace {

using engine::Rect;
using engine::Vector2;

// Arguments start at stack index 2, and a missing one counts as 0: Rect(1, 2) is an empty
// rectangle at (1, 2).
int NewRect(lua_State* L) {
  // Filled by position, so the order must match the order in which engine::Rect declares its
  // members: Rect(10, 20, 30, 40) has its corner at (10, 20) and its Size is (30, 40).
  Rect r{OptNum(L, 2, 0), OptNum(L, 3, 0), OptNum(L, 4, 0), OptNum(L, 5, 0)};
  return Push(L, r);
}

// Only the four fields are stored state. Min, Max, Center and Size are worked out at each read and
// returned as separate vectors, so changing a returned vector does not move the rectangle; a
// script sets X, Y, Width or Height for that.
std::vector<Member<Rect>> MakeTable() {
  using D = Def<Rect>;
  return {
      D::Constructor(&NewRect, "x: number?, y: number?, width: number?, height: number?",
                     "A rectangle by its lower-left corner (x, y), width and height."),
      D::Field("X", &Rect::x, "The left edge."),
      D::Field("Y", &Rect::y, "The bottom edge."),
      D::Field("Width", &Rect::width, "The width."),
      D::Field("Height", &Rect::height, "The height."),
      D::Property(
          "Min", [](const Rect& r) { return r.Min(); }, "The lower-left corner."),
      D::Property(
          "Max", [](const Rect& r) { return r.Max(); }, "The upper-right corner."),
      D::Property(
          "Center", [](const Rect& r) { return r.Center(); }, "The centre."),
      D::Property(
          "Size", [](const Rect& r) { return Vector2(r.width, r.height); }, "Width and height."),
      D::Method(
          "Contains", [](Rect r, Vector2 p) { return r.Contains(p); }, Params("point"),
          "Whether the point is inside (edges included)."),
      D::Method(
          "Overlaps", [](Rect r, Rect o) { return r.Overlaps(o); }, Params("other"),
          "Whether the rectangles overlap."),
      D::Meta("__eq", &Eq<Rect>, "a: Rect, b: Rect", "boolean", "equal rectangles"),
      D::Meta("__tostring", &ToStringMeta<Rect>, "a: Rect", "string",
              "\"(x:, y:, width:, height:)\""),
  };
}

}  // namespace

template <>
const std::vector<Member<Rect>>& ValueTable<Rect>::Get() {
  // Filled on the first call only, then shared by later ones for the rest of the run.
  static const std::vector<Member<Rect>> k = MakeTable();
  return k;
}

}  // namespace vt

void BindRect(LuaEnv& env) {
  vt::BindValueClass<engine::Rect>(env);
}

}  // namespace eh::script
