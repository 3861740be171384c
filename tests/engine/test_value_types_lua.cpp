// Value types in scripts: construction, fields, operators, tostring, and their crossing
// through bound members (a transform's position).
#include <gmock/gmock.h>

#include <set>
#include <string>
#include <vector>

#include "SceneScriptFixture.h"
#include "script/lua/ApiDocs.h"
#include "script/lua/LuaError.h"
#include "tests/script/lua/ScriptError.h"

namespace eh::engine::testing {
namespace {

using script::testing::Chunk;
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

// Runs short Lua chunks against the host's value types and checks what comes back: a result
// through Eval, lines the script hands to Record, or the text of a LuaError. Most results are
// compared as tostring output, so the number of decimals is checked along with the arithmetic. One
// test instead walks the metatables from inside Lua and compares the names found there with those
// CollectApi gives for the reference.
class ValueTypesLua : public SceneScriptTest {};

TEST_F(ValueTypesLua, OperatorsFieldsAndText) {
  // Some rows pin edge cases. A zero vector normalizes to zero rather than dividing by its length.
  // Contains counts the far edge as inside, for Rect and Bounds alike. Bounds takes a full size,
  // so size 2 around zero reaches from -1 to 1. A color's alpha defaults to 1 and is scaled too,
  // and 0.5 becomes byte 128 because 127.5 rounds up. The matrix product scales first and then
  // moves: 1 * 2 + (1, 2, 3) gives (3, 4, 5).
  struct Case {
    const char* expr;
    const char* want;
  } cases[] = {
      {"tostring(Vector3(1, 2, 3) + Vector3(1, 1, 1))", "(2.00, 3.00, 4.00)"},
      {"tostring(Vector3(1, 2, 3) - Vector3.One)", "(0.00, 1.00, 2.00)"},
      {"tostring(Vector3(1, 2, 3) * 2)", "(2.00, 4.00, 6.00)"},
      {"tostring(2 * Vector2(1, 2))", "(2.00, 4.00)"},
      {"tostring(Vector3(2, 4, 6) / 2)", "(1.00, 2.00, 3.00)"},
      {"tostring(-Vector2(1, -2))", "(-1.00, 2.00)"},
      {"tostring(Vector3(3, 0, 4).Magnitude)", "5.0"},
      {"tostring(Vector3(0, 0, 9).Normalized)", "(0.00, 0.00, 1.00)"},
      {"tostring(Vector3.Zero.Normalized)", "(0.00, 0.00, 0.00)"},
      {"tostring(Vector3.Dot(Vector3(1, 2, 3), Vector3(4, 5, 6)))", "32.0"},
      {"tostring(Vector3.Cross(Vector3.Right, Vector3.Up))", "(0.00, 0.00, 1.00)"},
      {"tostring(Vector3(1, 2, 3) == Vector3(1, 2, 3))", "true"},
      {"tostring(Vector3(1, 2, 3) == Vector3(1, 2, 4))", "false"},
      {"tostring(Vector4(1, 2, 3, 4).W)", "4.0"},
      {"tostring(Quaternion.Euler(0, 90, 0) * Vector3.Forward)", "(1.00, 0.00, 0.00)"},
      {"tostring(Quaternion.Euler(10, 20, 30).EulerAngles)", "(10.00, 20.00, 30.00)"},
      {"tostring(Quaternion())", "(0.0000, 0.0000, 0.0000, 1.0000)"},
      {"tostring(Color(1, 0.5, 0) * 0.5)", "RGBA(0.500, 0.250, 0.000, 0.500)"},
      {"tostring(Color(1, 0.5, 0).Bytes)", "RGBA(255, 128, 0, 255)"},
      {"tostring(Color32(255, 0, 0).Floats)", "RGBA(1.000, 0.000, 0.000, 1.000)"},
      {"tostring(Rect(0, 0, 10, 5):Contains(Vector2(10, 5)))", "true"},
      {"tostring(Rect(0, 0, 10, 5).Center)", "(5.00, 2.50)"},
      {"tostring(Bounds(Vector3.Zero, Vector3(2, 2, 2)):Contains(Vector3(1, 1, 1)))", "true"},
      {"tostring(Bounds(Vector3.Zero, Vector3(2, 2, 2)):Encapsulate(Vector3(3, 0, 0)).Max)",
       "(3.00, 1.00, 1.00)"},
      {"tostring((Matrix4.Translate(Vector3(1, 2, 3)) * Matrix4.Scale(Vector3(2, 2, "
       "2))):MultiplyPoint(Vector3.One))",
       "(3.00, 4.00, 5.00)"},
      {"tostring(Matrix4.Identity:Get(4, 4))", "1.0"},
      {"tostring(MathHelpers.Clamp(5, 0, 3))", "3.0"},
      {"tostring(MathHelpers.DeltaAngle(350, 10))", "20.0"},
      {"tostring(MathHelpers.PingPong(3, 2))", "1.0"},
      {"local v = Vector3(1, 2, 3); v.Y = 7; return tostring(v)", "(1.00, 7.00, 3.00)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expr);
    std::string code = c.expr;
    // A row that starts with "local" is a whole chunk with its own return; putting another return
    // in front would be a syntax error.
    if (code.rfind("local", 0) != 0) code = "return " + code;
    EXPECT_EQ(Eval<std::string>(code), c.want);
  }
}

TEST_F(ValueTypesLua, ValuesAreCopiesAndClassesAreSealed) {
  auto& obj = engine_->CreateSceneObject("o");
  obj.GetTransform().SetLocalPosition({1, 2, 3});
  // Passed by pointer, so the script's assignments act on this very object.
  env_->SetGlobal("obj", &obj);
  Run(R"(
    local p = obj.Transform.Position
    p.X = 100                                   -- a copy: the transform keeps its place
    Record(tostring(obj.Transform.Position))
    obj.Transform.Position = p
    Record(tostring(obj.Transform.LocalPosition))
  )");
  // The first record shows that changing p left the transform alone, the second that assigning p
  // back moved it. The object has no parent, so its local position equals the world position just
  // set.
  EXPECT_THAT(records_, ::testing::ElementsAre("(1.00, 2.00, 3.00)", "(100.00, 2.00, 3.00)"));
  EXPECT_THAT(Chunk(*env_, "Vector3.Zero = 1"),
              ThrowsMessage<script::LuaError>(HasSubstr("Vector3 is a host class")));
  // A misspelled field must raise an error; a plain Lua table would silently take the new key.
  EXPECT_THAT(Chunk(*env_, "local v = Vector3() v.Q = 1"),
              ThrowsMessage<script::LuaError>(HasSubstr("Vector3 has no settable field 'Q'")));
  EXPECT_THAT(Chunk(*env_, "local v = Vector3() + 1"),
              ThrowsMessage<script::LuaError>(HasSubstr("attempt to add")));
  // A Vector2 is not widened to a Vector3 with a zero Z.
  EXPECT_THAT(Chunk(*env_, "obj.Transform.Position = Vector2(1, 2)"),
              ThrowsMessage<script::LuaError>(HasSubstr("Vector3 expected")));
}

// What scripts reach on each value type (the class table's members, the instances'
// methods and metamethods) and what the API reference lists are the same members: every
// one reached is listed under its kind, every listed one is reached, and every listed
// field and property reads (the fields also take back what they gave).
TEST_F(ValueTypesLua, TheReferenceListsWhatScriptsReach) {
  const script::ApiDocs docs = script::CollectApi();
  const char* types[] = {"Vector2", "Vector3", "Vector4", "Quaternion", "Color",
                         "Color32", "Rect",    "Bounds",  "Matrix4"};
  for (const char* type : types) {
    SCOPED_TRACE(type);
    // An ASSERT, because at() below would throw for a type the reference lacks.
    ASSERT_TRUE(docs.Classes().count(type));
    std::set<std::string> listed;  // "<where>:<name>", as the script below names them
    for (const script::ApiMember& m : docs.Classes().at(type).members) {
      if (m.kind == "static" || m.kind == "constant" || m.kind == "method" ||
          m.kind == "metamethod") {
        // Scripts find constants and static functions in the same class table and cannot tell them
        // apart there, so both are listed as static.
        const std::string where = m.kind == "constant" ? "static" : m.kind;
        listed.insert(where + ":" + m.name);
        continue;
      }
      if (m.kind != "field" && m.kind != "property") continue;
      // The value is built without arguments, so each type listed above needs a constructor that
      // takes none. Reading an unknown name as nil would fail the assert.
      std::string code =
          "local v = " + std::string(type) + "() local x = v." + m.name + " assert(x ~= nil)";
      if (m.writable) code += " v." + m.name + " = x";
      EXPECT_NO_THROW(Run(code)) << m.name;
    }
    env_->SetGlobal("typeName", std::string(type));
    // Instance methods are not in the metatable itself: the script takes them from the first
    // upvalue of the __index function, so that function must keep its method table as its first
    // upvalue. This also needs the debug library in the environment. __index, __newindex and
    // __name are left out, as they serve lookup and naming and are not expected in the reference.
    const auto reached = Eval<std::vector<std::string>>(R"(
      local cls, out = _G[typeName], {}
      for k in pairs(getmetatable(cls).__index) do out[#out + 1] = "static:" .. k end
      local meta = getmetatable(cls())
      local _, methods = debug.getupvalue(meta.__index, 1)
      for k in pairs(methods) do out[#out + 1] = "method:" .. k end
      for k in pairs(meta) do
        if k ~= "__index" and k ~= "__newindex" and k ~= "__name" then
          out[#out + 1] = "metamethod:" .. k
        end
      end
      return out
    )");
    // Sets, because pairs gives no fixed order; ContainerEq names the missing and the extra
    // entries when they differ.
    EXPECT_THAT(std::set<std::string>(reached.begin(), reached.end()),
                ::testing::ContainerEq(listed));
  }
}

TEST_F(ValueTypesLua, SeededRandomRepeats) {
  // Both generators must draw in the same order, an integer and then a float each round, or their
  // states drift apart. RangeInt leaves out its upper bound, while Range may return it. Only
  // equality between generators is checked, so no particular sequence of numbers is pinned.
  Run(R"(
    local a, b = RandomNumbers(42), RandomNumbers(42)
    for i = 1, 100 do
      local x, y = a:RangeInt(0, 10), b:RangeInt(0, 10)
      assert(x == y and x >= 0 and x < 10)
      local f = a:Range(-1, 1); assert(f == b:Range(-1, 1) and f >= -1 and f <= 1)
    end
    Record(tostring(RandomNumbers(7):Value() == RandomNumbers(7):Value()))
  )");
  // The record is made after the loop, so it also shows that the script ran to its end.
  EXPECT_THAT(records_, ::testing::ElementsAre("true"));
}

}  // namespace
}  // namespace eh::engine::testing
