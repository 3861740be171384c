// Interrupting script code that never returns, as a quit signal does. The test stands in
// for the signal: a host function arms the interrupt while the script runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/lua/LuaRoutine.h"
#include "script/lua/Interrupt.h"
#include "script/lua/Lua.h"
#include "tests/script/lua/ScriptError.h"

namespace eh::script {
namespace {

using testing::Chunk;
using ::testing::EndsWith;
using ::testing::ThrowsMessage;

class InterruptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.SetFunction("interruptNow", [] { InterruptScripts(); });
  }
  void TearDown() override { DisarmInterrupt(); }
  LuaEnv env_{LuaEnv::Bindings::None};
};

TEST_F(InterruptTest, RunningLoopRaisesOnceThenScriptsRunNormally) {
  struct Case {
    const char* name;
    const char* code;
  };
  const Case cases[] = {
      {"plain loop", "interruptNow() while true do end"},
      {"loop in a called function",
       "local function spin() while true do end end interruptNow() spin()"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(Chunk(env_, c.code), ThrowsMessage<LuaError>(EndsWith("interrupted")));
    EXPECT_EQ(env_.Eval<int>("local n = 0 for i = 1, 1000 do n = n + 1 end return n"), 1000);
  }
}

TEST_F(InterruptTest, ReachesTheRoutineTheHostResumes) {
  auto steps = std::make_shared<CoroutineSteps>(env_.Eval<LuaFunction>(
      "return function() coroutine.yield(nil) interruptNow() while true do end end"));
  EXPECT_TRUE(steps->MoveNext());
  EXPECT_THAT([&] { steps->MoveNext(); }, ThrowsMessage<LuaError>(EndsWith("interrupted")));
}

TEST_F(InterruptTest, DisarmedInterruptNeverFires) {
  InterruptScripts();  // arrives while no script runs
  DisarmInterrupt();
  EXPECT_NO_THROW(env_.DoString("local n = 0 for i = 1, 100 do n = n + i end"));
  // Armed and not taken back, it fires in the next script to run.
  InterruptScripts();
  EXPECT_THAT(Chunk(env_, "local n = 0"), ThrowsMessage<LuaError>(EndsWith("interrupted")));
}

TEST_F(InterruptTest, DisposedEnvironmentsAreNotTouched) {
  for (int i = 0; i < 100; ++i) LuaEnv(LuaEnv::Bindings::None).DoString("x = 1");
  InterruptScripts();  // must not reach a closed state (AddressSanitizer would see it)
  EXPECT_THAT(Chunk(env_, "local n = 0"), ThrowsMessage<LuaError>(EndsWith("interrupted")));
}

}  // namespace
}  // namespace eh::script
