// Script routines on a stepped engine: nesting limits, failing waits and wait lengths.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "engine/Engine.h"
#include "engine/Log.h"
#include "script/lua/Lua.h"
#include "tests/script/lua/EngineCore.h"
#include "tests/script/lua/ScriptError.h"

namespace eh::script {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

class ScriptRoutineLimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = engine::LogCapture::Start();
    go_ = engine_.CreateSceneObjectPtr("host");
    env_.SetGlobal("comp", &go_->GetTransform());
    env_.SetFunction("callHost", [](std::function<void()> f) { f(); });
  }
  std::vector<std::string> Errors() const { return log_->Texts(engine::LogLevel::Error); }

  std::shared_ptr<engine::LogCapture> log_;
  engine::Engine engine_{engine::EngineConfig{}};
  std::shared_ptr<engine::SceneObject> go_;
  WithEngineCore core_;
  LuaEnv env_;
};

// A routine runs at once when started, so a routine that starts a routine nests on the C
// stack, as a callback calling back into the host does. Both stop at Lua's own limit with
// its error; the routines already started carry on.
TEST_F(ScriptRoutineLimitsTest, NestedRoutinesStopAtTheCStackLimit) {
  env_.DoString(R"(
    function nestCallbacks(n)
      depth = n
      callHost(function() nestCallbacks(n + 1) end)
    end
    local ok, err = pcall(nestCallbacks, 1)
    callbackError, callbackDepth = err, depth
  )");
  EXPECT_THAT(env_.GetGlobal<std::string>("callbackError"), HasSubstr("C stack overflow"));
  EXPECT_LT(env_.GetGlobal<int>("callbackDepth"), 5000);

  struct Case {
    const char* name;
    const char* startNext;  // starts level n + 1 from inside level n
  };
  const Case cases[] = {
      {"routine from routine", "start(n + 1)"},
      {"routine from a callback inside a routine", "callHost(function() start(n + 1) end)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_->Clear();
    env_.DoString(std::string(R"(
      reached, finished = 0, 0
      function start(n)
        comp:StartRoutine(function()
          reached = n
          if n < 5000 then )") +
                  c.startNext + R"( end
          coroutine.yield(nil)
          finished = finished + 1
        end)
      end
      start(1)
    )");
    const int reached = env_.GetGlobal<int>("reached");
    EXPECT_GT(reached, 50);
    EXPECT_LT(reached, 5000);
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_THAT(Errors()[0], HasSubstr("C stack overflow"));
    engine_.Step(0.02);
    // Every routine that started goes on, except the one that met the limit in its body.
    EXPECT_GE(env_.GetGlobal<int>("finished"), reached - 1);
    EXPECT_EQ(lua_gettop(env_.State()), 0);
  }
}

TEST_F(ScriptRoutineLimitsTest, ErrorInAWaitPredicateEndsOnlyThatRoutine) {
  env_.DoString(R"(
    log = {}
    comp:StartRoutine(function()
      coroutine.yield(Wait.Until(function() error('until failed') end))
      log[#log + 1] = 'never'
    end)
    comp:StartRoutine(function()
      coroutine.yield(Wait.While(function() error('while failed') end))
      log[#log + 1] = 'never'
    end)
    comp:StartRoutine(function()
      for i = 1, 3 do coroutine.yield(nil) log[#log + 1] = 'tick' .. i end
    end)
  )");
  for (int i = 0; i < 4; ++i) engine_.Step(0.02);
  EXPECT_EQ(env_.Eval<std::string>("return table.concat(log, ' ')"), "tick1 tick2 tick3");
  // Each with the traceback of the predicate that raised.
  EXPECT_THAT(Errors(),
              ElementsAre(StartsWith("[string \"chunk\"]:4: until failed\nstack traceback:\n"),
                          StartsWith("[string \"chunk\"]:8: while failed\nstack traceback:\n")));
}

// A yield of something that is not a wait ends that routine with an error that names the
// line of the yield, whether it comes from a function routine or a steps table's Current.
TEST_F(ScriptRoutineLimitsTest, AYieldOfANonWaitNamesItsLine) {
  struct Case {
    const char* name;
    const char* chunk;
    const char* message;
  };
  const Case cases[] = {
      {"string from a function", "comp:StartRoutine(function()\n  coroutine.yield('soon')\nend)",
       "[string \"chunk\"]:2: wait object expected, got string"},
      {"number after a good wait",
       "comp:StartRoutine(function()\n  coroutine.yield(nil)\n\n  coroutine.yield(3)\nend)",
       "[string \"chunk\"]:4: wait object expected, got number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_->Clear();
    env_.DoString(c.chunk, "chunk");
    for (int i = 0; i < 3; ++i) engine_.Step(0.02);
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_THAT(Errors()[0], StartsWith(c.message));
    EXPECT_EQ(lua_gettop(env_.State()), 0);
  }
}

TEST_F(ScriptRoutineLimitsTest, WaitLengthsFollowLuaNumbers) {
  EXPECT_THAT(
      testing::Chunk(env_, "Wait.Seconds(0/0)"),
      ThrowsMessage<LuaError>(StrEq(
          "[string \"t\"]:1: bad argument #1 to 'Wait.Seconds' (NaN is not a number of seconds)")));
  env_.DoString(R"(
    state = {}
    comp:StartRoutine(function() coroutine.yield(Wait.Seconds('0.5')) state.text = "done" end)
    comp:StartRoutine(function() coroutine.yield(Wait.Seconds(math.huge)) state.forever = 'ended' end)
  )");
  engine_.Step(0.25);
  EXPECT_TRUE(env_.Eval<bool>("return state.text == nil"));
  engine_.Step(0.25);
  EXPECT_TRUE(env_.Eval<bool>("return state.text ~= nil"));
  for (int i = 0; i < 100; ++i) engine_.Step(1e6);
  EXPECT_TRUE(env_.Eval<bool>("return state.forever == nil"));
  EXPECT_THAT(Errors(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace eh::script
