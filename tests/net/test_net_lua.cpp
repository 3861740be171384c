// network.ProtobufSocket as the scripts see it: a script connects to a loopback server,
// receives frames through OnReceivedMessage, and sees the disconnect on a later frame.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "engine/lua/EngineBinding.h"
#include "net/ProtobufSocket.h"
#include "net/lua/NetBinding.h"
#include "script/lua/LuaEnv.h"
#include "tests/net/NetFixture.h"

namespace eh::net::testing {
namespace {

using script::LuaEnv;
using ::testing::HasSubstr;

// A script-side recorder: every callback appends to a global list, so the test reads
// back what the script saw, in order, through the environment.
constexpr const char* kRecorder = R"lua(
  got, delayTypes, events = {}, {}, {}
  frame = 0
  sock = network.ProtobufSocket(function()
    events[#events + 1] = "disconnect@" .. frame
  end)
  sock.OnReceivedMessage = function(bytes, ms)
    got[#got + 1] = bytes
    delayTypes[#delayTypes + 1] = math.type(ms)
  end
  function connect(host, port)
    return sock:ConnectToServer(host, port, function(ok)
      events[#events + 1] = "connect:" .. tostring(ok)
    end)
  end
)lua";

class NetLuaTest : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    script::RegisterEngineBindings();
    env_ = std::make_unique<LuaEnv>(LuaEnv::Bindings::None);
    BindNet(*env_);
  }
  void TearDown() override {
    env_.reset();  // collects the socket while the engine and the queue still exist
    NetTest::TearDown();
  }
  // One frame, with the script's frame counter moved first.
  void Step() {
    env_->DoString("frame = frame + 1");
    engine_->Step(1.0 / 60);
  }
  bool FrameUntil(const std::function<bool()>& pred) {
    for (int i = 0; i < 5000; ++i) {
      Step();
      if (pred()) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }
  int Count(const char* list) { return env_->Eval<int>(std::string("return #") + list); }
  std::string Events() { return env_->Eval<std::string>("return table.concat(events, ',')"); }

  std::unique_ptr<LuaEnv> env_;
};

// The work queue is the host's even when a script's call makes it first: it outlives that
// script's environment and serves the next one.
TEST_F(NetLuaTest, AWorkQueueAScriptMadeFirstOutlivesItsEnvironment) {
  RegisterNetBindings();  // the queue's class, bound on first use
  engine_->Destroy(*engine_->Find("Loom"));
  Loom::ResetForTests();
  LuaEnv{}.DoString("Loom.QueueOnMainThread(function() end)");
  Frames(1);
  ASSERT_NE(engine_->Find("Loom"), nullptr);
  LuaEnv second;
  second.DoString("ran = false Loom.QueueOnMainThread(function() ran = true end)");
  Frames(2);
  EXPECT_TRUE(second.Eval<bool>("return ran"));
}

TEST_F(NetLuaTest, ScriptReceivesFramesInOrderThenSeesTheDisconnectLater) {
  struct Case {
    const char* address;
  };
  const Case cases[] = {{"127.0.0.1"}, {"::1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    if (!LoopbackServer::Available(c.address)) {
      std::printf("skipping %s: not available on this host\n", c.address);
      continue;
    }
    env_->DoString(kRecorder);
    LoopbackServer server(c.address);
    ASSERT_TRUE(env_->Eval<bool>("return connect('" + std::string(c.address) + "', " +
                                 std::to_string(server.port()) + ")"));
    ASSERT_TRUE(FrameUntil([&] { return Events() == "connect:true"; })) << Events();
    ASSERT_TRUE(server.WaitAccepted());
    EXPECT_TRUE(env_->Eval<bool>("return sock.IsConnected"));

    const std::string first("a\0b\0\0c", 6), second("\0\xff\x01 last", 8);
    server.Send(Frame(first) + Frame(second));
    ASSERT_TRUE(FrameUntil([&] { return Count("got") == 2; }));
    EXPECT_EQ(env_->Eval<std::string>("return got[1]"), first);
    EXPECT_EQ(env_->Eval<std::string>("return got[2]"), second);
    EXPECT_EQ(env_->Eval<std::string>("return table.concat(delayTypes, ',')"), "integer,integer");

    // The loss is noticed on an I/O thread and queued; the script hears of it only when
    // a frame runs the queue, and only once.
    server.CloseNewest();
    ASSERT_TRUE(WaitUntil([] { return Loom::Current()->PendingImmediate() > 0; }));
    const int lostAt = env_->Eval<int>("return frame") + 1;
    EXPECT_EQ(Events(), "connect:true");
    Step();
    Step();
    EXPECT_EQ(Events(), "connect:true,disconnect@" + std::to_string(lostAt));
    EXPECT_FALSE(env_->Eval<bool>("return sock.IsConnected"));
    env_->DoString("sock = nil; collectgarbage()");
  }
}

TEST_F(NetLuaTest, NilMessageSendsNothingAndStringsGoOutByteExact) {
  env_->DoString(kRecorder);
  LoopbackServer server;
  ASSERT_TRUE(
      env_->Eval<bool>("return connect('127.0.0.1', " + std::to_string(server.port()) + ")"));
  ASSERT_TRUE(FrameUntil([&] { return Events() == "connect:true"; }));
  ASSERT_TRUE(server.WaitAccepted());
  // nil and a missing argument are "absent": nothing is written, nothing is logged. The
  // empty string after them is a real, empty frame, and marks where the nothing ended.
  env_->DoString("sock:sendMsg(nil); sock:sendMsg(); sock:sendMsg('x\\0y'); sock:sendMsg('')");
  const std::string expected = Frame(std::string("x\0y", 3)) + Frame("");
  ASSERT_TRUE(server.WaitReceived(expected.size()));
  EXPECT_EQ(server.Received(), expected);
  EXPECT_TRUE(log_->Texts(engine::LogLevel::Error).empty());
}

TEST_F(NetLuaTest, MembersReadAndWriteAsScriptsExpect) {
  env_->DoString(R"lua(
    local s = network.ProtobufSocket(nil)
    assert(s.ErrorMsgTip == "", "tip starts empty")
    assert(s.OnReceivedMessage == nil, "no receiver at first")
    assert(s.IsConnected == false)
    s.ErrorMsgTip = "[game]"
    assert(s.ErrorMsgTip == "[game]")
    local f = function() end
    s.OnReceivedMessage = f
    assert(s.OnReceivedMessage == f, "the same function comes back")
    s.OnReceivedMessage = nil
    assert(s.OnReceivedMessage == nil)
    s:shutdown(); s:shutdown2(); s:Disconnect()
    assert(s.IsConnected == false)
  )lua");
}

TEST_F(NetLuaTest, WrongArgumentTypesAreCatchableScriptErrors) {
  struct Case {
    const char* name;
    const char* code;
    const char* message;
  };
  const Case cases[] = {
      {"table as message", "s:sendMsg({})", "byte string expected, got table"},
      {"number as message", "s:sendMsg(42)", "byte string expected, got number"},
      {"text as port", "s:ConnectToServer('127.0.0.1', 'x', nil)", "integer expected"},
      {"number as receiver", "s.OnReceivedMessage = 5", "function expected"},
      {"table as tip", "s.ErrorMsgTip = {}", "string expected"},
      {"assigning IsConnected", "s.IsConnected = true", "IsConnected"},
  };
  env_->DoString("s = network.ProtobufSocket(nil)");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    env_->DoString(std::string("ok, err = pcall(function() ") + c.code + " end)");
    EXPECT_FALSE(env_->Eval<bool>("return ok"));
    EXPECT_THAT(env_->Eval<std::string>("return tostring(err)"), HasSubstr(c.message));
  }
  EXPECT_FALSE(env_->Eval<bool>("return s.IsConnected"));  // nothing was started
}

// A script error in one message's callback is logged with the script traceback; the
// messages behind it in the same read are still delivered, in order, in that frame.
TEST_F(NetLuaTest, ErrorInReceiverIsLoggedAndTheOtherMessagesArrive) {
  env_->DoString(kRecorder);
  env_->DoString(R"lua(
    local record = sock.OnReceivedMessage
    local function decode(bytes)
      if bytes == "bad" then error("receiver failed on " .. bytes) end
    end
    sock.OnReceivedMessage = function(bytes, ms)
      decode(bytes)
      record(bytes, ms)
    end
  )lua");
  LoopbackServer server;
  ASSERT_TRUE(
      env_->Eval<bool>("return connect('127.0.0.1', " + std::to_string(server.port()) + ")"));
  ASSERT_TRUE(FrameUntil([&] { return Events() == "connect:true"; }));
  ASSERT_TRUE(server.WaitAccepted());
  // All three wait in the queue before the frame that runs them.
  auto sock = env_->GetGlobal<std::shared_ptr<ProtobufSocket>>("sock");
  server.Send(Frame("one") + Frame("bad") + Frame("two"));
  ASSERT_TRUE(WaitUntil([&] { return sock->QueuedMessages() == 3; }));
  Step();
  EXPECT_EQ(env_->Eval<std::string>("return table.concat(got, ',')"), "one,two");
  const auto errors = log_->Texts(engine::LogLevel::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_THAT(errors[0], HasSubstr("receiver failed on bad"));
  EXPECT_THAT(errors[0], HasSubstr("stack traceback:"));
  EXPECT_THAT(errors[0], HasSubstr("in upvalue 'decode'"));
  server.Send(Frame("later"));
  ASSERT_TRUE(FrameUntil([&] { return Count("got") == 3; }));
  EXPECT_EQ(env_->Eval<std::string>("return got[3]"), "later");
}

}  // namespace
}  // namespace eh::net::testing
