// Binds Color and Color32 from their member tables (ValueClass.h).
// Thread: frame loop only.
#include <vector>

#include "engine/lua/ValueClass.h"

namespace eh::script {

namespace vt {

namespace {

using engine::Color;
using engine::Color32;
namespace math = engine::math;

// Without arguments this gives opaque black, (0, 0, 0, 1). The channels are not clamped here, so
// values outside 0..1 are accepted.
int NewColor(lua_State* L) {
  Color c{OptNum(L, 2, 0), OptNum(L, 3, 0), OptNum(L, 4, 0), OptNum(L, 5, 1)};
  return Push(L, c);
}

// Reads one constructor argument; def stands in only for a missing or nil one, while a value that
// is no integer raises luaL_checkinteger's error.
uint8_t Channel32(lua_State* L, int idx, lua_Integer def) {
  lua_Integer v = lua_isnoneornil(L, idx) ? def : luaL_checkinteger(L, idx);
  // The range is tested before narrowing, since a cast alone would turn 256 into 0 and -1 into
  // 255.
  if (v < 0 || v > 255) luaL_error(L, "Color32: a channel is 0..255, got %d", static_cast<int>(v));
  return static_cast<uint8_t>(v);
}

int NewColor32(lua_State* L) {
  // Braced initialisers run from left to right, so of several bad arguments the leftmost is
  // reported. Color32(255) gives opaque red, (255, 0, 0, 255).
  Color32 c{Channel32(L, 2, 0), Channel32(L, 3, 0), Channel32(L, 4, 0), Channel32(L, 5, 255)};
  return Push(L, c);
}

// Assignment to one channel, with the value at stack index 3. Unlike the constructor it has no
// default: assigning nil is an error. The channel is written only after the check, so a refused
// value leaves the colour unchanged.
template <uint8_t Color32::*c>
void SetChannel32(lua_State* L, Color32& color) {
  lua_Integer v = luaL_checkinteger(L, 3);
  if (v < 0 || v > 255) luaL_error(L, "Color32: a channel is 0..255, got %d", static_cast<int>(v));
  color.*c = static_cast<uint8_t>(v);
}

// R to A are bound straight to the members, as a float channel needs no narrowing. Lerp blends
// alpha along with the other channels and clamps t first: from Black to White, t = 0.25 gives
// (0.25, 0.25, 0.25, 1), and t = 3 gives White itself.
std::vector<Member<Color>> MakeColorTable() {
  using D = Def<Color>;
  return {
      D::Constructor(&NewColor, "r: number?, g: number?, b: number?, a: number?",
                     "A colour of channels 0..1 (alpha 1 when left out)."),
      D::Field("R", &Color::r, "Red, 0..1."),
      D::Field("G", &Color::g, "Green, 0..1."),
      D::Field("B", &Color::b, "Blue, 0..1."),
      D::Field("A", &Color::a, "Alpha, 0..1."),
      D::Property(
          "Bytes", [](const Color& c) { return c.ToBytes(); }, "The colour in bytes, rounded."),
      D::Static(
          "Lerp", [](Color a, Color b, float t) { return a + (b - a) * math::Clamp01(t); },
          Params("a, b, t"), "a to b by t, t kept within 0..1."),
      D::Constant("White", Color{1, 1, 1, 1}, "(1, 1, 1, 1)"),
      D::Constant("Black", Color{0, 0, 0, 1}, "(0, 0, 0, 1)"),
      D::Constant("Red", Color{1, 0, 0, 1}, "(1, 0, 0, 1)"),
      D::Constant("Green", Color{0, 1, 0, 1}, "(0, 1, 0, 1)"),
      D::Constant("Blue", Color{0, 0, 1, 1}, "(0, 0, 1, 1)"),
      D::Constant("Clear", Color{0, 0, 0, 0}, "(0, 0, 0, 0)"),
      D::Meta("__add", &Add<Color>, "a: Color, b: Color", "Color", "a + b per channel"),
      D::Meta("__sub", &Sub<Color>, "a: Color, b: Color", "Color", "a - b per channel"),
      D::Meta("__mul", &Mul<Color>, "a: Color|number, b: Color|number", "Color",
              "per channel, or times a number"),
      D::Meta("__eq", &Eq<Color>, "a: Color, b: Color", "boolean", "equal channels"),
      D::Meta("__tostring", &ToStringMeta<Color>, "a: Color", "string", "\"RGBA(r, g, b, a)\""),
  };
}

// Every channel goes through SetChannel32, because a plain member binding would have no place for
// the 0..255 check. There are no arithmetic operators here: a script takes Floats, calculates with
// the Color and comes back through its Bytes.
std::vector<Member<Color32>> MakeColor32Table() {
  using D = Def<Color32>;
  return {
      D::Constructor(&NewColor32, "r: integer?, g: integer?, b: integer?, a: integer?",
                     "A colour of channels 0..255 (alpha 255 when left out)."),
      D::Field(
          "R", [](const Color32& c) { return c.r; }, &SetChannel32<&Color32::r>, "Red, 0..255."),
      D::Field(
          "G", [](const Color32& c) { return c.g; }, &SetChannel32<&Color32::g>, "Green, 0..255."),
      D::Field(
          "B", [](const Color32& c) { return c.b; }, &SetChannel32<&Color32::b>, "Blue, 0..255."),
      D::Field(
          "A", [](const Color32& c) { return c.a; }, &SetChannel32<&Color32::a>, "Alpha, 0..255."),
      D::Property(
          "Floats", [](const Color32& c) { return Color::FromBytes(c); },
          "The colour in channels 0..1."),
      D::Meta("__eq", &Eq<Color32>, "a: Color32, b: Color32", "boolean", "equal channels"),
      D::Meta("__tostring", &ToStringMeta<Color32>, "a: Color32", "string", "\"RGBA(r, g, b, a)\""),
  };
}

}  // namespace

template <>
const std::vector<Member<Color>>& ValueTable<Color>::Get() {
  // Built on the first call and kept, so the reference outlives the caller. The table for Color32
  // below works the same way.
  static const std::vector<Member<Color>> k = MakeColorTable();
  return k;
}
template <>
const std::vector<Member<Color32>>& ValueTable<Color32>::Get() {
  static const std::vector<Member<Color32>> k = MakeColor32Table();
  return k;
}

}  // namespace vt

void BindColor(LuaEnv& env) {
  vt::BindValueClass<engine::Color>(env);
}
void BindColor32(LuaEnv& env) {
  vt::BindValueClass<engine::Color32>(env);
}

}  // namespace eh::script
