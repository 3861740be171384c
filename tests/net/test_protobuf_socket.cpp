// The message socket facade: transport results reach the frame loop through the queue.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "net/ProtobufSocket.h"
#include "tests/net/NetFixture.h"

namespace eh::net::testing {
namespace {

using ::testing::ElementsAre;

// Drives a ProtobufSocket against a loopback server and checks what reaches the frame loop.
// Transport events wait in the queue until the engine steps, so tests first wait for an event to
// arrive and then run frames to see its callback. The fixture's callbacks record into messages_,
// delays_ and disconnects_, and ticks_ stands in for the clock that measures queueing time.
// Connect is the usual first step; later tests cover lost, refused and spent connections and
// destroying the facade with messages pending.
class ProtobufSocketTest : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    loopThread_ = std::this_thread::get_id();
    socket_ = std::make_unique<ProtobufSocket>([this] { ++disconnects_; },
                                               [this] { return ticks_.load(); });
    // The thread check holds for every delivered message: the callback must run on the thread that
    // steps the engine, whichever thread read the bytes.
    socket_->OnReceivedMessage = [this](std::string payload, int64_t delayMs) {
      EXPECT_EQ(std::this_thread::get_id(), loopThread_);
      messages_.push_back(std::move(payload));
      delays_.push_back(delayMs);
    };
  }
  void TearDown() override {
    // The facade goes before the base fixture is torn down, while what it was built on still
    // exists.
    socket_.reset();
    NetTest::TearDown();
  }
  // Connects to server and steps until the connect callback has run.
  void Connect(LoopbackServer& server, int acceptedAfter = 1) {
    // Empty until the callback runs, which keeps "not called yet" apart from "called with false".
    // A failed ASSERT in this helper returns from the helper only, and the calling test goes on.
    std::optional<bool> result;
    ASSERT_TRUE(socket_->ConnectToServer(std::string("127.0.0.1"), server.port(),
                                         [&](bool ok) { result = ok; }));
    ASSERT_TRUE(StepUntil([&] { return result.has_value(); }));
    ASSERT_EQ(result, true);
    // The count covers all connections the server has accepted so far, so a test that reconnects
    // to the same server passes 2.
    ASSERT_TRUE(server.WaitAccepted(acceptedAfter));  // so Send reaches this connection
  }

  std::thread::id loopThread_;
  std::atomic<int64_t> ticks_{1'000'000'000};
  std::unique_ptr<ProtobufSocket> socket_;
  int disconnects_ = 0;
  std::vector<std::string> messages_;
  std::vector<int64_t> delays_;
};

TEST_F(ProtobufSocketTest, ConnectsAndLogsWithTheTip) {
  LoopbackServer server;
  socket_->ErrorMsgTip = "game-1";
  Connect(server);
  EXPECT_TRUE(socket_->IsConnected());
  EXPECT_TRUE(log_->Contains("game-1 Socket is connected !!! "));
}

TEST_F(ProtobufSocketTest, DeliversInOrderWithTheWaitInMilliseconds) {
  LoopbackServer server;
  Connect(server);
  server.Send(Frame("one") + Frame("two"));  // one read, two messages
  // Both have arrived and wait in the queue; 30 ms pass before the next frame.
  ASSERT_TRUE(WaitUntil([&] { return socket_->QueuedMessages() == 2; }));
  // Moved only after both messages are queued, since one arriving later would show a shorter wait.
  // The 309,999 ticks make 30.9999 ms at 10,000 ticks per millisecond, so 30 is reported.
  ticks_ += 30 * 10000 + 9999;  // truncated toward zero
  Frames(1);
  EXPECT_THAT(messages_, ElementsAre("one", "two"));
  EXPECT_THAT(delays_, ElementsAre(30, 30));
}

TEST_F(ProtobufSocketTest, UnsetCallbackDropsMessages) {
  LoopbackServer server;
  Connect(server);
  // Cleared after connecting but before the send, so the message is still queued and is dropped
  // when the frame runs it, with no error logged.
  socket_->OnReceivedMessage = nullptr;
  server.Send(Frame("lost"));
  ASSERT_TRUE(WaitUntil([&] { return socket_->QueuedMessages() == 1; }));
  Frames(1);
  EXPECT_TRUE(log_->Texts(engine::LogLevel::Error).empty());
}

TEST_F(ProtobufSocketTest, SendsFramesAndShutdownChangesNothing) {
  LoopbackServer server;
  Connect(server);
  socket_->shutdown();
  socket_->shutdown2();
  socket_->sendMsg(std::string("ping"));
  // An absent message writes nothing, not even an empty frame. The 8 bytes awaited below are the
  // 4-byte length and the 4 bytes of "ping".
  socket_->sendMsg(std::nullopt);
  ASSERT_TRUE(server.WaitReceived(8));
  EXPECT_EQ(server.Received(), Frame("ping"));
  EXPECT_TRUE(socket_->IsConnected());
}

TEST_F(ProtobufSocketTest, ConnectWhileConnectedReturnsFalseAndNeverCalls) {
  LoopbackServer server;
  Connect(server);
  bool called = false;
  EXPECT_FALSE(socket_->ConnectToServer(std::string("127.0.0.1"), server.port(),
                                        [&](bool) { called = true; }));
  Frames(5);
  EXPECT_FALSE(called);
  // No tip is set here, and the expected text starts with a space. The spelling has to match the
  // logged text exactly.
  EXPECT_TRUE(log_->Contains(" WARNNING ---> SocketClient is connected !!! "));
}

TEST_F(ProtobufSocketTest, LostConnectionCallsBackOnceAndMayReconnect) {
  LoopbackServer server;
  Connect(server);
  server.CloseNewest();
  ASSERT_TRUE(StepUntil([&] { return disconnects_ > 0; }));
  // Extra frames after the first callback, to catch a second one for the same loss.
  Frames(3);
  EXPECT_EQ(disconnects_, 1);
  EXPECT_FALSE(socket_->IsConnected());
  Connect(server, 2);  // the fresh transport connects
  EXPECT_TRUE(socket_->IsConnected());
}

// A spent facade says so: ConnectToServer answers false with a warning, connects nowhere
// and never calls back.
TEST_F(ProtobufSocketTest, SpentFacadeRefusesToConnectAgain) {
  LoopbackServer server;
  struct Case {
    const char* name;
    std::function<void()> spend;
  };
  const Case cases[] = {
      {"after Disconnect",
       [&] {
         // All cases share one server, so the count to wait for is relative to what it has
         // accepted already.
         Connect(server, server.accepted() + 1);
         socket_->Disconnect();
         EXPECT_TRUE(server.WaitPeerClosed());
       }},
      {"after Disconnect before any connect", [&] { socket_->Disconnect(); }},
      {"after an absent host",
       [&] { EXPECT_FALSE(socket_->ConnectToServer(std::nullopt, 4100, [](bool) {})); }},
      {"after a name that does not resolve",
       [&] {
         // An empty result stands for a name without addresses. Connecting still returns true,
         // because the lookup fails later; the log line is the sign that the facade is now spent.
         IoService::Instance().SetResolver([](const std::string&) {
           return ResolveResult{{}, {}};
         });
         ASSERT_TRUE(socket_->ConnectToServer(std::string("gone.example"), 4100, [](bool) {}));
         ASSERT_TRUE(StepUntil([&] { return log_->ContainsSubstring("DNS Error!"); }));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new facade for each case, since a spent one stays spent. The counter is reset after the
    // old facade is gone.
    socket_ = std::make_unique<ProtobufSocket>([this] { ++disconnects_; });
    disconnects_ = 0;
    socket_->ErrorMsgTip = "game-3";
    c.spend();
    // Read after `spend`, because the first case makes a real connection of its own; any increase
    // from here on would come from the refused call.
    const int accepted = server.accepted();
    bool called = false;
    // Drops whatever spending the facade logged, so the refusal must be the one warning left.
    log_->Clear();
    EXPECT_FALSE(socket_->ConnectToServer(std::string("127.0.0.1"), server.port(),
                                          [&](bool) { called = true; }));
    EXPECT_THAT(log_->Texts(engine::LogLevel::Warning),
                ElementsAre("game-3 Socket was disconnected and cannot connect again !!!"));
    Frames(10);
    EXPECT_FALSE(called);
    // None of these ways of spending the facade counts as a lost connection, not even the explicit
    // Disconnect of a live one.
    EXPECT_EQ(disconnects_, 0);
    EXPECT_EQ(server.accepted(), accepted);
    EXPECT_FALSE(log_->ContainsSubstring("!ConnectServer:"));
    // The resolver belongs to the IoService instance, not to the facade, so it would outlast this
    // case if it were not cleared.
    IoService::Instance().SetResolver({});
  }
}

// A host text holding a NUL byte names no host: refused at once, never cut at the NUL.
TEST_F(ProtobufSocketTest, HostWithNulByteIsRefused) {
  LoopbackServer server;
  bool called = false;
  // The length of 14 is 9 bytes of address, the NUL and 4 more. Without it the string would end at
  // the NUL and name the running server.
  EXPECT_FALSE(socket_->ConnectToServer(std::string("127.0.0.1\0evil", 14), server.port(),
                                        [&](bool) { called = true; }));
  Frames(10);
  EXPECT_FALSE(called);
  EXPECT_EQ(server.accepted(), 0);
  EXPECT_FALSE(socket_->IsConnected());
}

TEST_F(ProtobufSocketTest, RefusedConnectReportsFalse) {
  socket_->ErrorMsgTip = "game-2";
  std::optional<bool> result;
  // True means only that the attempt has started; the refusal arrives later as false in the
  // callback.
  ASSERT_TRUE(socket_->ConnectToServer(std::string("127.0.0.1"), LoopbackServer::RefusingPort(),
                                       [&](bool ok) { result = ok; }));
  ASSERT_TRUE(StepUntil([&] { return result.has_value(); }));
  EXPECT_EQ(result, false);
  EXPECT_THAT(log_->Texts(engine::LogLevel::Warning),
              ElementsAre("game-2 Socket is connected Error !!!"));
}

TEST_F(ProtobufSocketTest, UnresolvableNameCallsNothing) {
  IoService::Instance().SetResolver([](const std::string&) { return ResolveResult{{}, {}}; });
  bool called = false;
  ASSERT_TRUE(
      socket_->ConnectToServer(std::string("gone.example"), 4100, [&](bool) { called = true; }));
  ASSERT_TRUE(StepUntil([&] { return log_->ContainsSubstring("DNS Error!"); }));
  Frames(5);
  // A failed lookup is reported through the log alone: neither the connect callback nor the
  // disconnect callback runs, so a caller waiting for one gets no answer.
  EXPECT_FALSE(called);
  EXPECT_EQ(disconnects_, 0);
}

TEST_F(ProtobufSocketTest, StartFailureAfterSocketReplacesTheTransport) {
  // 70000 is above the highest port, 65535, so the start fails at once. Unlike a spent facade,
  // this one reports a disconnect on the next frame and can connect again, as the last line
  // checks.
  EXPECT_FALSE(socket_->ConnectToServer(std::string("127.0.0.1"), 70000, [](bool) {}));
  Frames(1);
  EXPECT_EQ(disconnects_, 1);
  LoopbackServer server;
  Connect(server);
}

// Messages still queued when the facade goes away are dropped, not delivered to it.
TEST_F(ProtobufSocketTest, DestroyedFacadeDropsQueuedMessages) {
  LoopbackServer server;
  Connect(server);
  server.Send(Frame("a") + Frame("b"));
  ASSERT_TRUE(WaitUntil([&] { return socket_->QueuedMessages() == 2; }));
  // Destroyed with two messages queued. The receiver writes to the fixture, which is still alive,
  // so a stray delivery would show in messages_. The server also sees the connection close without
  // a call to Disconnect.
  socket_.reset();
  Frames(2);
  EXPECT_TRUE(messages_.empty());
  EXPECT_TRUE(server.WaitPeerClosed());
}

}  // namespace
}  // namespace eh::net::testing
