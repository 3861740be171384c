/*
 * Passes functions between script and host in both directions and checks arguments, results,
 * errors and lifetimes. In the fixture's tests the host calls a std::function made from script
 * code, the script function got writes its arguments as text into the global last, and the test
 * reads that back, so a wrong conversion shows as different text. Socket plays a host object whose
 * callback fields scripts assign, which keeps the assigned function from being collected. The
 * final test hands coroutines and step tables to the engine and advances time in fixed steps.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "engine/Engine.h"
#include "script/lua/Lua.h"
#include "tests/script/lua/EngineCore.h"

namespace eh::script {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Property;
using ::testing::StrEq;
using ::testing::Throws;
using ::testing::ThrowsMessage;

// A host class with script-assignable callbacks, one taking two arguments and one taking none.
// enable_shared_from_this lets code that has only a raw Socket pointer find the shared owner,
// which works only for objects held by a shared_ptr, as they are here.
struct Socket : std::enable_shared_from_this<Socket> {
  std::function<void(Bytes, int64_t)> OnReceivedMessage;
  std::function<void()> OnConnected;
  void Receive(const std::string& payload, int64_t ms) {
    // An unset callback is skipped, because calling an empty std::function would throw.
    if (OnReceivedMessage) OnReceivedMessage(Bytes(payload), ms);
  }
};

class CallbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The class is bound before any script in the fixture touches a Socket, so that its fields can
    // be read and assigned by name.
    BindClass<Socket>(env_, "network.Socket")
        .Constructor<>()
        .Field("OnReceivedMessage", &Socket::OnReceivedMessage)
        .Field("OnConnected", &Socket::OnConnected);
    // got(...) records its arguments as one line of text.
    env_.DoString(R"(
      function show(v)
        if type(v) == 'string' then return string.format('%q', v):gsub('\\\n', 'n') end
        return tostring(v)
      end
      function got(...)
        local t = table.pack(...)
        for i = 1, t.n do t[i] = show(t[i]) end
        last = table.concat(t, ',', 1, t.n)
      end
    )");
  }
  // Evaluates code and converts what it returns, a function, a callable table or nil, to a host
  // function. Sig decides how arguments are passed to the script and what type its result must
  // have; nil gives an empty function.
  template <class Sig>
  std::function<Sig> Fn(const char* code) {
    return env_.Eval<std::function<Sig>>(code);
  }
  // Returns the text from the latest call of got. It stays unchanged when a callback does not run,
  // so successive checks use different arguments.
  std::string Last() { return env_.GetGlobal<std::string>("last"); }
  LuaEnv env_;
};

TEST_F(CallbackTest, EveryCallbackShapeTakesAScriptFunction) {
  Fn<void()>("return got")();
  EXPECT_EQ(Last(), "");
  Fn<void(std::string)>("return got")("a");
  EXPECT_EQ(Last(), "\"a\"");
  Fn<void(std::string, std::string)>("return got")("a", "b");
  EXPECT_EQ(Last(), "\"a\",\"b\"");
  Fn<void(std::string, int)>("return got")("a", 3);
  EXPECT_EQ(Last(), "\"a\",3");
  Fn<void(int)>("return got")(-1);
  EXPECT_EQ(Last(), "-1");
  Fn<void(bool)>("return got")(true);
  EXPECT_EQ(Last(), "true");
  Fn<void(bool, std::string)>("return got")(false, "e");
  EXPECT_EQ(Last(), "false,\"e\"");
  Fn<void(float)>("return got")(0.5f);
  EXPECT_EQ(Last(), "0.5");
  // The explicit length keeps the zero byte inside the string, and %q prints it as \0.
  Fn<void(Bytes)>("return got")(Bytes(std::string("a\0b", 3)));
  EXPECT_EQ(Last(), "\"a\\0b\"");
  // 1 shifted left by 40 is 1099511627776, too large for 32 bits, so a narrowed argument would
  // show.
  Fn<void(Bytes, int64_t)>("return got")(Bytes(std::string("x")), int64_t{1} << 40);
  EXPECT_EQ(Last(), "\"x\",1099511627776");
  auto s = std::make_shared<Socket>();
  Fn<void(Socket*)>("return function(o) got(o == sock) end")(s.get());
  env_.SetGlobal("sock", s);
  // rawequal ignores __eq, so true means the argument is the very userdata stored in sock and not
  // a second wrapper around the same Socket.
  Fn<void(std::shared_ptr<Socket>)>("return function(o) got(rawequal(o, sock)) end")(s);
  EXPECT_EQ(Last(), "true");

  EXPECT_FLOAT_EQ(Fn<float()>("return function() return 0.25 end")(), 0.25f);
  EXPECT_TRUE(Fn<bool()>("return function() return true end")());
  // A function that returns nothing reads as false, while a result of another type is refused, as
  // the error test below shows.
  EXPECT_FALSE(Fn<bool()>("return function() end")());
  // A table with __call stands in for a function.
  Fn<void(int)>("return setmetatable({}, {__call = function(self, v) got(v) end})")(9);
  EXPECT_EQ(Last(), "9");
  EXPECT_FALSE(Fn<void()>("return nil"));
  EXPECT_EQ(lua_gettop(env_.State()), 0);
}

TEST_F(CallbackTest, CallbackFieldsHoldAndReleaseScriptFunctions) {
  auto sock = std::make_shared<Socket>();
  env_.SetGlobal("sock", sock);
  // alive has weak values, so it can watch a function without keeping it. Once the local f is
  // cleared, the socket's field is what keeps the first function alive.
  env_.DoString(R"(
    alive = setmetatable({}, {__mode = 'v'})
    local f = function(bytes, ms) got(bytes, ms) end
    alive.first = f
    sock.OnReceivedMessage = f
    f = nil
  )");
  sock->Receive(std::string("\0\1", 2), 12);
  EXPECT_EQ(Last(), "\"\\0\\1\",12");
  // Reading the field gives back the original script function, not a wrapper around the host's
  // copy.
  EXPECT_TRUE(env_.Eval<bool>("return rawequal(sock.OnReceivedMessage, alive.first)"));

  // Replaced: the first function is released.
  env_.DoString("sock.OnReceivedMessage = function() got('second') end");
  // Replacing the field only makes the first function unreachable; the weak entry is cleared when
  // a collection runs.
  env_.FullGc();
  EXPECT_TRUE(env_.Eval<bool>("return alive.first == nil"));
  // Holder destroyed: the second goes too.
  env_.DoString("alive.second = sock.OnReceivedMessage sock = nil");
  // The script dropped its sock just before. The host's pointer has to go as well, leaving the
  // userdata awaiting collection as the last owner.
  sock.reset();
  env_.FullGc();  // finalizes the socket's userdata, which drops the callback
  env_.FullGc();  // collects the callback
  EXPECT_TRUE(env_.Eval<bool>("return alive.second == nil"));
}

TEST_F(CallbackTest, HostFunctionsComeBackAsThemselves) {
  int calls = 0;
  std::function<void()> hostFn = [&] { ++calls; };
  env_.SetGlobal("hostFn", hostFn);
  env_.DoString("hostFn()");
  EXPECT_EQ(calls, 1);
  // The counter goes from 0 to 1 through the script call and to 2 through the function read back,
  // so both reach the same lambda.
  auto back = env_.GetGlobal<std::function<void()>>("hostFn");
  back();
  EXPECT_EQ(calls, 2);
}

TEST_F(CallbackTest, ScriptErrorInACallbackBecomesAHostException) {
  // x is nil, so indexing it fails before v is used, whatever argument is passed.
  auto f = Fn<void(int)>("return function(v) local x = nil; return x.field + v end");
  EXPECT_THAT([&] { f(1); },
              Throws<LuaError>(AllOf(
                  Property(&LuaError::Message,
                           StrEq("[string \"eval\"]:1: attempt to index a nil value (local 'x')")),
                  Property(&LuaError::Traceback, HasSubstr("stack traceback:")))));
  // Inside a script call, the same error travels on as a script error.
  env_.SetFunction("callIt", [&] { f(2); });
  // The error crosses the boundary twice: f throws on the host side inside callIt, and pcall
  // catches it as an ordinary script error. err is the same message as above, without a traceback.
  env_.DoString("ok, err = pcall(callIt)");
  EXPECT_FALSE(env_.GetGlobal<bool>("ok"));
  EXPECT_EQ(env_.GetGlobal<std::string>("err"),
            "[string \"eval\"]:1: attempt to index a nil value (local 'x')");
  // A result of the wrong kind is a conversion error.
  auto g = Fn<bool()>("return function() return 'yes' end");
  // 'yes' counts as true in a Lua condition, but a bool result is not converted by truthiness.
  EXPECT_THAT([&] { g(); }, ThrowsMessage<ConversionError>(StrEq(
                                "bad result from script function (boolean expected, got string)")));
  EXPECT_EQ(lua_gettop(env_.State()), 0);
}

TEST(CallbackLifetimeTest, HeldCallbackOutlivesItsEnvironment) {
  // held and sock are declared outside the block so that they still hold script functions after
  // the environment is destroyed.
  std::function<void(std::string)> held;
  auto sock = std::make_shared<Socket>();
  {
    LuaEnv env;
    BindClass<Socket>(env, "Socket").Field("OnConnected", &Socket::OnConnected);
    env.SetGlobal("sock", sock);
    env.DoString("sock.OnConnected = function() end; f = function(s) end");
    held = env.GetGlobal<std::function<void(std::string)>>("f");
    held("fine");
  }
  // Covers both kinds of holder, a function read from a global and one stored in a host object's
  // field. Each must raise without using the closed state.
  for (auto& call :
       std::vector<std::function<void()>>{[&] { held("late"); }, [&] { sock->OnConnected(); }}) {
    EXPECT_THAT(call, ThrowsMessage<LuaError>(
                          StrEq("script function called after its environment was disposed")));
  }
  held = nullptr;  // releasing after disposal is harmless
  sock.reset();
}

// A steps table and a coroutine function both run as engine routines.
TEST(ScriptRoutineTest, TablesAndCoroutinesRunAsRoutines) {
  // Registered before either environment is made; the scripts below rely on StartRoutine and Wait.
  RegisterEngineBindings();
  engine::Engine engine(engine::EngineConfig{});
  LuaEnv env;
  auto obj = engine.CreateSceneObjectPtr("App");
  // The script receives the address of the transform, so obj has to stay alive while the routines
  // run.
  env.SetGlobal("comp", &obj->GetTransform());
  // MoveNext returns true while there is more to do: n becomes 1, 2 and 3, the third call returns
  // false, and no fourth call may follow.
  env.DoString(R"(
    log = {}
    comp:StartRoutine(function()
      log[#log + 1] = 'co start'
      coroutine.yield(Wait.Seconds(1))
      log[#log + 1] = 'co after 1s'
      coroutine.yield(nil)
      log[#log + 1] = 'co done'
    end)
    local n = 0
    comp:StartRoutine({
      MoveNext = function(self) n = n + 1; log[#log + 1] = 'step ' .. n; return n < 3 end,
      Current = function(self) return nil end,
      Reset = function(self) n = 0 end,
    })
  )");
  auto logText = [&] { return env.Eval<std::string>("return table.concat(log, ';')"); };
  // Six steps of 0.5 make three seconds, enough for the one-second wait and the further yield
  // after it.
  for (int i = 0; i < 6; ++i) engine.Step(0.5);
  EXPECT_THAT(logText(), HasSubstr("co start"));
  EXPECT_THAT(logText(), HasSubstr("co after 1s"));
  EXPECT_THAT(logText(), HasSubstr("co done"));
  EXPECT_THAT(logText(), HasSubstr("step 3"));
  EXPECT_THAT(logText(), ::testing::Not(HasSubstr("step 4")));
  // The one-second wait holds: "after 1s" comes after at least two half-second frames.
  LuaEnv env2;
  auto obj2 = engine.CreateSceneObjectPtr("Other");
  env2.SetGlobal("comp", &obj2->GetTransform());
  env2.DoString(R"(
    state = 'start'
    comp:StartRoutine(function() coroutine.yield(Wait.Seconds(1)) state = 'done' end)
  )");
  // Only half a second has passed, so the wait must still hold.
  engine.Step(0.5);
  EXPECT_EQ(env2.GetGlobal<std::string>("state"), "start");
  // Three more steps bring the total to two seconds, so the result does not depend on exactly
  // which frame ends the wait.
  engine.Step(0.5);
  engine.Step(0.5);
  engine.Step(0.5);
  EXPECT_EQ(env2.GetGlobal<std::string>("state"), "done");
}

}  // namespace
}  // namespace eh::script
