// Script tables answering host interfaces: each operation calls the table's function of
// the same name with the table first, whether the function is the table's own or comes
// through a metatable (class-style scripts), and a missing one fails when called.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "script/lua/Lua.h"

namespace eh::script {
namespace {
using ::testing::ThrowsMessage;

using ::testing::HasSubstr;

TEST(ScriptInterface, MethodsByNameWithTheTableFirst) {
  struct Case {
    const char* name;
    const char* setup;  // defines global obj
  } cases[] = {
      {"own functions", "obj = { k = 2 } function obj.Update(self, dt) return self.k * dt end"},
      {"through __index",
       "local Class = {} Class.__index = Class "
       "function Class:Update(dt) return self.k * dt end obj = setmetatable({ k = 2 }, Class)"},
      {"through an __index function",
       "obj = setmetatable({ k = 2 }, { __index = function(t, name) "
       "return function(self, dt) return self.k * dt end end })"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LuaEnv env(LuaEnv::Bindings::None);
    env.DoString(c.setup);
    auto obj = env.GetGlobal<LuaTable>("obj");
    EXPECT_DOUBLE_EQ(obj.CallMethod<double>("Update", 0.25), 0.5);
    EXPECT_EQ(lua_gettop(env.State()), 0);
  }
}

TEST(ScriptInterface, MissingAndFailingMethodsRaiseInTheHost) {
  struct Case {
    const char* name;
    const char* setup;
    const char* says;
  } cases[] = {
      {"missing", "obj = {}", "method 'OnKeyBack' is not a function (got nil)"},
      {"not a function", "obj = { OnKeyBack = 3 }",
       "method 'OnKeyBack' is not a function (got number)"},
      {"missing behind a metatable", "obj = setmetatable({}, { __index = {} })",
       "method 'OnKeyBack' is not a function (got nil)"},
      {"raises", "obj = { OnKeyBack = function() error('no way back') end }", "no way back"},
      {"__index raises",
       "obj = setmetatable({}, { __index = function() error('lookup failed') end })",
       "lookup failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LuaEnv env(LuaEnv::Bindings::None);
    env.DoString(c.setup);
    auto obj = env.GetGlobal<LuaTable>("obj");
    EXPECT_THAT([&] { obj.CallMethod("OnKeyBack"); }, ThrowsMessage<LuaError>(HasSubstr(c.says)));
    EXPECT_EQ(lua_gettop(env.State()), 0);
  }
}

}  // namespace
}  // namespace eh::script
