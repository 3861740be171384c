// Binds Matrix4 from its member table (ValueClass.h). Thread: frame loop only.
#include <stdexcept>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "engine/lua/ValueClass.h"

namespace eh::script {

namespace vt {

namespace {

using engine::Matrix4;
using engine::Quaternion;
using engine::Vector3;
using engine::Vector4;
namespace math = engine::math;

// Takes no arguments into account. Matrix4(1.f) puts 1 on the diagonal and 0 elsewhere; it does
// not fill the matrix with ones.
int NewMatrix4(lua_State* L) {
  return Push(L, Matrix4(1.f));
}

// Lua calls __mul when either operand has it, so the matrix may be on the right only, as in 2 * m.
// The left operand is therefore checked first, and the right one then selects the kind of result.
int MatMul(lua_State* L) {
  Matrix4* a = To<Matrix4>(L, 1);
  // luaL_error does not return; the return only satisfies the compiler. For 2 * m the message
  // names number as the left type.
  if (!a)
    return luaL_error(L, "attempt to multiply %s and %s", luaL_typename(L, 1), luaL_typename(L, 2));
  if (Matrix4* b = To<Matrix4>(L, 2)) {
    Matrix4 r = *a * *b;
    *New<Matrix4>(L) = r;
  } else if (Vector4* v = To<Vector4>(L, 2)) {
    // Uses the vector as a column on the right, with its own w: w = 1 takes the translation in, w
    // = 0 leaves it out.
    Vector4 r = *a * *v;
    *New<Vector4>(L) = r;
  } else {
    return luaL_error(L, "attempt to multiply Matrix4 and %s", luaL_typename(L, 2));
  }
  // Both branches leave their result on top of the stack, and this hands that one value to Lua.
  return 1;
}

// MultiplyPoint and MultiplyVector differ only in the w they append. With Translate((1, 2, 3)),
// the point (0, 0, 0) becomes (1, 2, 3), while the vector (1, 0, 0) stays (1, 0, 0). Both drop the
// resulting w without dividing by it, so a projection matrix needs m * Vector4 and a division in
// the script.
std::vector<Member<Matrix4>> MakeTable() {
  using D = Def<Matrix4>;
  return {
      D::Constructor(&NewMatrix4, "", "The identity matrix."),
      D::Property(
          "Inverse", [](const Matrix4& m) { return glm::inverse(m); }, "The inverse."),
      D::Property(
          "Transpose", [](const Matrix4& m) { return glm::transpose(m); }, "The transpose."),
      D::Property(
          "Determinant", [](const Matrix4& m) { return glm::determinant(m); }, "The determinant."),
      // Rows and columns count from 1, as Lua does.
      D::Method(
          "Get",
          [](const Matrix4& mx, int row, int col) {
            // Checked before the subtraction below, because glm's operator[] does no more than
            // assert on its index.
            if (row < 1 || row > 4 || col < 1 || col > 4)
              throw std::out_of_range("Matrix4.Get: row and column are 1..4");
            // glm stores columns, so the column index comes first. Get(1, 4) reads mx[3][0], the x
            // part of the translation.
            return mx[col - 1][row - 1];
          },
          Params("row, column"), "The element at row and column, each 1..4."),
      D::Method(
          "MultiplyPoint",
          [](const Matrix4& mx, Vector3 p) { return Vector3(mx * Vector4(p, 1.f)); },
          Params("point"), "The point transformed (translation included)."),
      D::Method(
          "MultiplyVector",
          [](const Matrix4& mx, Vector3 v) { return Vector3(mx * Vector4(v, 0.f)); },
          Params("vector"), "The direction transformed (no translation)."),
      D::Static(
          "TRS", [](Vector3 t, Quaternion r, Vector3 s) { return math::TRS(t, r, s); },
          Params("position, rotation, scale"), "Translation, rotation and scale as one matrix."),
      D::Static(
          "Translate", [](Vector3 t) { return glm::translate(Matrix4(1.f), t); }, Params("offset"),
          "A translation."),
      D::Static(
          "Scale", [](Vector3 s) { return glm::scale(Matrix4(1.f), s); }, Params("scale"),
          "A scale."),
      D::Static(
          "Rotate", [](Quaternion q) { return glm::mat4_cast(q); }, Params("rotation"),
          "A rotation."),
      D::Constant("Identity", Matrix4(1.f), "The identity matrix."),
      D::Meta("__mul", &MatMul, "a: Matrix4, b: Matrix4|Vector4", "Matrix4|Vector4",
              "The product."),
      D::Meta("__eq", &Eq<Matrix4>, "a: Matrix4, b: Matrix4", "boolean", "equal elements"),
      D::Meta("__tostring", &ToStringMeta<Matrix4>, "a: Matrix4", "string",
              "four rows of four numbers"),
  };
}

}  // namespace

// C++ wants an explicit specialisation declared before anything instantiates the template for that
// type, so keep this above BindMatrix4.
template <>
const std::vector<Member<Matrix4>>& ValueTable<Matrix4>::Get() {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // and later calls share one table.
  static const std::vector<Member<Matrix4>> k = MakeTable();
  return k;
}

}  // namespace vt

void BindMatrix4(LuaEnv& env) {
  vt::BindValueClass<engine::Matrix4>(env);
}

}  // namespace eh::script
