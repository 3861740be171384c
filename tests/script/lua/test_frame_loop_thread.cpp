// An environment belongs to the thread that made it (the frame loop). Every way in from
// another thread must fail before it touches the state, in release builds too; these
// tests run in every preset, so a check compiled out of release shows here.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <latch>
#include <memory>
#include <string>
#include <thread>

#include "engine/Log.h"
#include "engine/lua/LuaRoutine.h"
#include "script/lua/Lua.h"
#include "tests/script/lua/EngineCore.h"

namespace eh::script {
namespace {

using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

constexpr const char* kWrongThread = "thread other than its frame loop";

// fn run on a thread of its own; what it throws is thrown again on the calling thread,
// where the exception matchers look at it.
std::function<void()> OffThread(std::function<void()> fn) {
  return [fn = std::move(fn)] {
    std::exception_ptr error;
    std::thread([&] {
      try {
        fn();
      } catch (...) {
        error = std::current_exception();
      }
    }).join();
    if (error) std::rethrow_exception(error);
  };
}

// A script that counts every call that reaches it, and the host's handles on it.
class FrameLoopThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.DoString(R"(
      calls = 0
      function touch(n) calls = calls + 1; return n end
      obj = { value = 1 }
      function obj:Touch() calls = calls + 1 end
      function steps() calls = calls + 1; coroutine.yield() end
    )");
    fn_ = env_.GetGlobal<LuaFunction>("touch");
    table_ = env_.GetGlobal<LuaTable>("obj");
    callback_ = env_.GetGlobal<std::function<int(int)>>("touch");
    routine_ = std::make_shared<CoroutineSteps>(env_.GetGlobal<LuaFunction>("steps"));
  }

  LuaEnv env_;
  LuaFunction fn_;
  LuaTable table_;
  std::function<int(int)> callback_;
  std::shared_ptr<CoroutineSteps> routine_;
};

TEST_F(FrameLoopThreadTest, EveryWayInFromAnotherThreadRaisesAndRunsNothing) {
  struct Case {
    const char* name;
    std::function<void()> touch;
  };
  const Case cases[] = {
      {"run a chunk", [&] { env_.DoString("calls = calls + 1"); }},
      {"evaluate", [&] { env_.Eval<int>("calls = calls + 1; return calls"); }},
      {"read a global", [&] { env_.GetGlobal<int>("calls"); }},
      {"write a global", [&] { env_.SetGlobal("calls", 100); }},
      {"set a function", [&] { env_.SetFunction("calls", [] { return 1; }); }},
      {"new table", [&] { env_.NewTable(); }},
      {"collection step", [&] { env_.GcStep(); }},
      {"add a loader", [&] { env_.AddLoader([](const std::string&) { return std::nullopt; }); }},
      {"call a function reference", [&] { fn_.Call<int>(1); }},
      {"call a script callback", [&] { callback_(1); }},
      {"read a table field", [&] { table_.Get<int>("value"); }},
      {"write a table field", [&] { table_.Set("value", 2); }},
      {"call a method", [&] { table_.CallMethod("Touch"); }},
      {"ask for a method", [&] { table_.HasFunction("Touch"); }},
      {"copy a reference", [&] { fn_.Clone(); }},
      {"a reference's type", [&] { fn_.Type(); }},
      {"step a routine", [&] { routine_->MoveNext(); }},
      {"dispose", [&] { env_.Dispose(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(OffThread(c.touch), ThrowsMessage<LuaError>(HasSubstr(kWrongThread)));
  }
  // Nothing reached the state: on the frame loop it is intact and nothing ran.
  ASSERT_TRUE(env_.IsAlive());
  EXPECT_EQ(env_.GetGlobal<int>("calls"), 0);
  EXPECT_EQ(table_.Get<int>("value"), 1);
  EXPECT_EQ(lua_gettop(env_.State()), 0);
  EXPECT_EQ(callback_(7), 7);
  EXPECT_TRUE(routine_->MoveNext());
  EXPECT_EQ(env_.GetGlobal<int>("calls"), 2);
}

// Releasing cannot throw (destructors release), so a reference dropped on another thread
// leaves its value in place and says so; the environment goes on and closes normally.
TEST_F(FrameLoopThreadTest, AReferenceReleasedOnAnotherThreadIsLeftAloneAndLogged) {
  RegisterEngineBindings();  // the binding's lines go to the host log
  auto log = engine::LogCapture::Start();
  std::thread([ref = std::move(fn_), cb = std::move(callback_)]() mutable {
    ref.Reset();
    cb = nullptr;
  }).join();
  EXPECT_EQ(log->Count("script reference released on a thread other than the frame loop; its value "
                       "stays referenced until the environment closes"),
            2);
  EXPECT_EQ(env_.Eval<int>("return touch(3)"), 3);
  env_.Dispose();
  EXPECT_FALSE(env_.IsAlive());
}

// The owner is whichever thread made the environment, not the process's first thread.
// (The owner stays alive meanwhile: a finished thread's id may be given to a new one.)
TEST(FrameLoopThreadOwnerTest, TheOwnerIsTheThreadThatMadeTheEnvironment) {
  std::unique_ptr<LuaEnv> env;
  std::latch made(1), tried(1);
  std::thread owner([&] {
    env = std::make_unique<LuaEnv>();
    env->DoString("x = 1");
    made.count_down();
    tried.wait();
    EXPECT_EQ(env->GetGlobal<int>("x"), 1);
    env.reset();
  });
  made.wait();
  EXPECT_THAT([&] { env->DoString("x = 2"); }, ThrowsMessage<LuaError>(HasSubstr(kWrongThread)));
  tried.count_down();
  owner.join();
}

}  // namespace
}  // namespace eh::script
