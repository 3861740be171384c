// A profile of the frame loop shows each batch of server messages it delivers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "net/ProtobufSocket.h"
#include "script/ScriptProfiler.h"
#include "tests/common/TempDir.h"
#include "tests/common/TraceFormat.h"
#include "tests/net/NetFixture.h"

namespace eh::net::testing {
namespace {

TEST_F(NetTest, EachDeliveredBatchIsASpanWithItsMessagesAndBytes) {
  eh::testing::TempDir tmp("eh_socket_trace_");
  const auto trace = tmp.path() / "trace.json";
  script::ScriptProfiler profiler({trace});
  // Declared ahead of the socket, whose callback refers to it: locals are destroyed in reverse
  // order, so the list outlives the callback.
  std::vector<std::string> messages;
  ProtobufSocket socket([] {});
  socket.OnReceivedMessage = [&](std::string payload, int64_t) { messages.push_back(payload); };
  LoopbackServer server;
  std::optional<bool> connected;
  ASSERT_TRUE(socket.ConnectToServer(std::string("127.0.0.1"), server.port(),
                                     [&](bool ok) { connected = ok; }));
  ASSERT_TRUE(StepUntil([&] { return connected.has_value(); }));
  ASSERT_TRUE(server.WaitAccepted(1));
  server.Send(Frame("one") + Frame("three"));  // one read: one batch of two
  // Both messages must be queued before the single frame below; with only "one" waiting, that
  // frame would deliver one message and the size check would fail.
  ASSERT_TRUE(WaitUntil([&] { return socket.QueuedMessages() == 2; }));
  Frames(1);
  ASSERT_EQ(messages.size(), 2u);
  ASSERT_TRUE(profiler.Finish());

  std::ifstream in(trace);
  std::stringstream text;
  text << in.rdbuf();
  nlohmann::json events;
  EXPECT_THAT(eh::testing::TraceFormatProblems(text.str(), &events), ::testing::IsEmpty());
  std::vector<nlohmann::json> batches;
  // Only begin events ("B") are collected, so a span's end is not counted as a second batch;
  // value() yields "" for an event without "cat".
  for (const auto& e : events)
    if (e["ph"] == "B" && e.value("cat", "") == "socket") batches.push_back(e);
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0]["name"], "socket batch");
  EXPECT_EQ(batches[0]["args"]["messages"], 2);
  // Payload bytes alone: 3 for "one" plus 5 for "three"; whatever Frame adds is left out.
  EXPECT_EQ(batches[0]["args"]["bytes"], 8);
}

}  // namespace
}  // namespace eh::net::testing
