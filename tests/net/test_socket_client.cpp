// The framed TCP client against real sockets on loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "net/ConverterBigLittle.h"
#include "net/SocketClient.h"
#include "tests/net/NetFixture.h"

namespace eh::net::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Records what the client's callbacks report, from whichever I/O thread.
struct Recorder {
  // Guards connects, disconnects and payloads. The callbacks append on I/O threads while the test
  // polls, so the getters below lock it and hand back copies, which an assertion can compare while
  // more callbacks arrive. onPayload is not covered: set it before the client is made.
  mutable std::mutex mu;
  std::vector<bool> connects;
  int disconnects = 0;
  std::vector<std::string> payloads;
  std::function<void(const std::string&)> onPayload;  // runs inside the callback

  // The callbacks share ownership of the recorder: one already running when the client
  // is closed may still finish after the test has let go of it.
  static std::unique_ptr<SocketClient> Make(const std::shared_ptr<Recorder>& self,
                                            SocketSeams seams = {}) {
    return std::make_unique<SocketClient>(
        [self](bool ok) {
          std::lock_guard lk(self->mu);
          self->connects.push_back(ok);
        },
        [self] {
          std::lock_guard lk(self->mu);
          ++self->disconnects;
        },
        [self](std::string p) {
          // The hook runs before the lock is taken and before the payload is stored. If it throws,
          // the exception leaves through the client's callback and that payload is missing from
          // the list, which PayloadCallbackErrorDisconnects relies on.
          if (self->onPayload) self->onPayload(p);
          std::lock_guard lk(self->mu);
          self->payloads.push_back(std::move(p));
        },
        std::move(seams));
  }
  std::vector<bool> Connects() const {
    std::lock_guard lk(mu);
    return connects;
  }
  int Disconnects() const {
    std::lock_guard lk(mu);
    return disconnects;
  }
  std::vector<std::string> Payloads() const {
    std::lock_guard lk(mu);
    return payloads;
  }
  // Counts without copying the payloads, because WaitUntil predicates call it over and over and
  // some cases hold 100000-byte strings.
  size_t PayloadCount() const {
    std::lock_guard lk(mu);
    return payloads.size();
  }
};

class SocketClientTest : public NetTest {
 protected:
  // Connects to server through a literal address and waits for both ends.
  void Connect(SocketClient& c, Recorder& r, LoopbackServer& s,
               const std::string& host = "127.0.0.1") {
    // True means only that the attempt has started; the outcome comes through the connect
    // callback. The server is waited for separately, because the kernel can complete the
    // handshake, and the client report success, before the server's accept has returned. The
    // helper returns void because gtest's ASSERT macros require that.
    ASSERT_TRUE(c.ConnectServer(host, s.port()));
    ASSERT_TRUE(WaitUntil([&] { return !r.Connects().empty(); }));
    ASSERT_THAT(r.Connects(), ElementsAre(true));
    ASSERT_TRUE(s.WaitAccepted());
  }
  // Builds the exact text the client logs, leading space included. For port 4000, "DNS Error!" and
  // "nowhere.example" it gives " SocketClient nowhere.example:4000 disconnected :[ DNS Error! ]".
  std::string DisconnectLine(int port, const std::string& why,
                             const std::string& host = "127.0.0.1") {
    return " SocketClient " + host + ":" + std::to_string(port) + " disconnected :[ " + why + " ]";
  }
};

TEST(ConverterBigLittleTest, ReversesEveryWidth) {
  // The typed braces choose the width: a bare 0x1234 would be an int and not the 16-bit value,
  // whose reversal is 0x3412.
  EXPECT_EQ(ConverterBigLittle::ReverseBytes(uint16_t{0x1234}), 0x3412);
  EXPECT_EQ(ConverterBigLittle::ReverseBytes(uint32_t{0x12345678}), 0x78563412u);
  EXPECT_EQ(ConverterBigLittle::ReverseBytes(uint64_t{0x0102030405060708}), 0x0807060504030201ull);
}

// What arrives on the wire, cut into frames, whatever the reads look like.
TEST_F(SocketClientTest, CutsTheStreamIntoFrames) {
  struct Case {
    const char* name;
    std::string wire;
    std::vector<std::string> expected;
  };
  const std::string big(100000, 'x');
  std::string bigVaried(100000, '\0');
  // The pattern repeats only every 256 bytes (byte 37 is 259, stored as 3), so a chunk that is
  // lost, doubled or shifted shows up in the comparison, unless the shift is a multiple of 256. A
  // run of one letter would hide it.
  for (size_t i = 0; i < bigVaried.size(); ++i) bigVaried[i] = static_cast<char>(i * 7);
  const Case cases[] = {
      {"two frames in one write", Frame("hello") + Frame("world!"), {"hello", "world!"}},
      {"100000-byte frame over several reads", Frame(bigVaried), {bigVaried}},
      {"zero-length frame, then more", Frame("") + Frame("next"), {"", "next"}},
      // A whole empty frame is delivered at once, not held back for the next byte.
      {"zero-length frame as the last bytes", Frame("a") + Frame(""), {"a", ""}},
      {"payload with zero bytes", Frame(std::string("\0\0x\0", 4)), {std::string("\0\0x\0", 4)}},
      {"big frame between small ones", Frame("s") + Frame(big) + Frame("t"), {"s", big, "t"}},
  };
  // Each case gets its own server, recorder and client, so the payload count starts at zero and no
  // half-read frame carries over.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server;
    auto r = std::make_shared<Recorder>();
    auto client = Recorder::Make(r);
    Connect(*client, *r, server);
    server.Send(c.wire);
    // At least, not exactly: a surplus payload ends the wait too and then fails the comparison,
    // instead of running into the timeout.
    ASSERT_TRUE(WaitUntil([&] { return r->PayloadCount() >= c.expected.size(); }));
    EXPECT_EQ(r->Payloads(), c.expected);
  }
}

// Every split point of a short stream: the first read stops there, the rest follows.
TEST_F(SocketClientTest, ReassemblesAcrossEverySplitPoint) {
  // With a 4-byte header per frame the wire is 6 + 4 + 9 = 19 bytes, so the splits run from 1 to
  // 18. Split 3 falls inside the first header, 5 inside the payload "ab", 6 exactly between two
  // frames and 8 inside the header of the empty frame.
  const std::string wire = Frame("ab") + Frame("") + Frame("cdefg");
  const std::vector<std::string> expected{"ab", "", "cdefg"};
  for (size_t split = 1; split < wire.size(); ++split) {
    SCOPED_TRACE("split after byte " + std::to_string(split));
    LoopbackServer server;
    auto r = std::make_shared<Recorder>();
    SocketSeams seams;
    // Caps the first read at split bytes; SIZE_MAX puts no cap on the later ones. split is
    // captured by value, so the seam does not depend on the loop variable.
    seams.readSize = [split](size_t index) { return index == 0 ? split : SIZE_MAX; };
    auto client = Recorder::Make(r, seams);
    Connect(*client, *r, server);
    server.Send(wire);
    ASSERT_TRUE(WaitUntil([&] { return r->PayloadCount() >= expected.size(); }));
    EXPECT_EQ(r->Payloads(), expected);
  }
}

// A hostile length header reserves nothing: memory grows only with bytes that arrive.
TEST_F(SocketClientTest, HugeLengthHeaderAllocatesNothingUpFront) {
  LoopbackServer server;
  auto r = std::make_shared<Recorder>();
  auto client = Recorder::Make(r);
  Connect(*client, *r, server);
  // Measured after connecting, so what the connection itself needed is already in the baseline.
  const size_t before = ResidentBytes();
  // The header announces 4294967295 bytes and only 1000 follow. Closing the connection then ends
  // the stream inside the frame, so no payload may be reported, and the 64 MiB allowed below is
  // far less than the announced size.
  server.Send(std::string("\xff\xff\xff\xff", 4) + std::string(1000, 'z'));
  server.CloseNewest();
  ASSERT_TRUE(WaitUntil([&] { return r->Disconnects() == 1; }));
  EXPECT_TRUE(r->Payloads().empty());
  EXPECT_LT(ResidentBytes(), before + (64u << 20));
  EXPECT_TRUE(log_->Contains(DisconnectLine(server.port(), "bytesRead < 1")));
}

TEST_F(SocketClientTest, WritesFramesWholeAndInOrder) {
  LoopbackServer server;
  auto r = std::make_shared<Recorder>();
  auto client = Recorder::Make(r);
  Connect(*client, *r, server);
  client->WriteMessage(std::string());  // 4 zero bytes
  client->WriteMessage(std::nullopt);   // nothing, not even a log line
  client->WriteMessage(std::string("abc"));
  // Many frames started back to back must not interleave on the wire.
  std::string expected = Frame("") + Frame("abc");
  for (int i = 0; i < 300; ++i) {
    // Sizes run from 1000 to 1000 + 299 * 97 = 30003 bytes, about 4.6 MB in total. Neighbouring
    // frames use different letters (i = 27 gives 'B'), so bytes of one frame landing in another
    // change the comparison.
    std::string payload(1000 + i * 97, static_cast<char>('A' + i % 26));
    client->WriteMessage(payload);
    expected += Frame(payload);
  }
  ASSERT_TRUE(server.WaitReceived(expected.size()));
  // The wait looks at the number of bytes, this line at their order. Anything written for the
  // nullopt message would shift all that follows it and fail here.
  EXPECT_EQ(server.Received(), expected);
  EXPECT_FALSE(log_->ContainsSubstring("WriteMessage failed"));
}

TEST_F(SocketClientTest, WriteWithoutConnectionLogsAndSendsNothing) {
  auto r = std::make_shared<Recorder>();
  auto client = Recorder::Make(r);
  client->WriteMessage(std::string("x"));
  // The whole log must be this one line, character for character, so a change to the spacing or
  // dashes in the client's message has to be made here as well.
  EXPECT_THAT(log_->Texts(), ElementsAre("WriteMessage failed :::  client.connected----->>false"));
}

TEST_F(SocketClientTest, LiteralAddressesSkipResolution) {
  struct Case {
    const char* host;
  };
  for (const Case c : {Case{"127.0.0.1"}, Case{"::1"}}) {
    SCOPED_TRACE(c.host);
    if (!LoopbackServer::Available(c.host)) {
      // A missing loopback address fails this test, where the next one skips; continue still lets
      // the remaining address run.
      ADD_FAILURE() << "loopback address unavailable on this host: " << c.host;
      continue;
    }
    log_->Clear();
    LoopbackServer server(c.host);
    auto r = std::make_shared<Recorder>();
    auto client = Recorder::Make(r);
    Connect(*client, *r, server, c.host);
    // A lookup would log a "BeginGetHostEntry" line between the two expected below, so a list of
    // exactly two shows that the literal was dialled directly.
    const std::string port = std::to_string(server.port());
    // Info lines only: the previous case's client leaves a late error line behind.
    EXPECT_THAT(log_->Texts(engine::LogLevel::Info),
                ElementsAre(" ConnectServer ( " + std::string(c.host) + " , " + port + " ) ",
                            "!ConnectServer:" + std::string(c.host) + " , " + port));
    EXPECT_TRUE(client->IsConnected());
  }
}

// Attempts for a name: the first IPv4 address, then the rest in the resolver's order.
TEST_F(SocketClientTest, TriesResolvedAddressesIpv4First) {
  if (!LoopbackServer::Available("::1")) GTEST_SKIP() << "no IPv6 loopback";
  struct Case {
    const char* name;
    std::vector<std::string> resolved;  // the last one in the order accepts
    std::vector<std::string> order;
  };
  // Only 127.0.0.1 listens; the other loopback addresses refuse at once.
  const Case cases[] = {
      {"mixed families",
       {"::1", "127.0.0.2", "::ffff:127.0.0.3", "127.0.0.1"},
       {"127.0.0.2", "::1", "::ffff:127.0.0.3", "127.0.0.1"}},
      {"IPv6 only, from the first", {"::1", "::ffff:127.0.0.1"}, {"::1", "::ffff:127.0.0.1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_->Clear();
    LoopbackServer server("127.0.0.1");
    const std::string port = std::to_string(server.port());
    // Replaces the lookup in the shared IoService, so the addresses and their order come from the
    // case and not from the host's DNS.
    IoService::Instance().SetResolver([&](const std::string& host) {
      EXPECT_EQ(host, "game.example");
      return ResolveResult{{}, c.resolved};
    });
    auto r = std::make_shared<Recorder>();
    auto client = Recorder::Make(r);
    ASSERT_TRUE(client->ConnectServer(std::string("game.example"), server.port()));
    ASSERT_TRUE(WaitUntil([&] { return !r->Connects().empty(); }));
    EXPECT_THAT(r->Connects(), ElementsAre(true));

    std::string joined;
    for (const auto& a : c.resolved) joined += (joined.empty() ? "" : "|") + a;
    std::vector<std::string> expected{" ConnectServer ( game.example , " + port + " ) ",
                                      "BeginGetHostEntry( game.example ) ", "IpAddress:" + joined};
    // Each attempt logs one line, and each one before the last adds two for its refusal. The first
    // case therefore expects 3 + 4 + 3 * 2 = 13 lines, the second 3 + 2 + 2 = 7.
    for (size_t i = 0; i < c.order.size(); ++i) {
      expected.push_back("!ConnectServer:" + c.order[i] + " , " + port);
      if (i + 1 < c.order.size()) {
        expected.push_back("OnConnectedHandler : " + c.order[i] + " , " + port);
        // Each refusal also says why.
        expected.push_back("Connect to " + c.order[i] + " port " + port +
                           " failed: Connection refused");
      }
    }
    EXPECT_THAT(log_->Texts(), ElementsAreArray(expected));
    // The next case starts after this client's late read has left its line.
    client->ConnectClose(false);
    // The line names the host as it was passed to ConnectServer, not the address that finally
    // accepted.
    const std::string late = DisconnectLine(server.port(), "Operation aborted.", "game.example");
    EXPECT_TRUE(WaitUntil([&] { return log_->Contains(late); }));
  }
}

// A name that gives no usable address leaves the client spent, with no callback.
TEST_F(SocketClientTest, FailedResolutionSpendsTheClientQuietly) {
  struct Case {
    const char* name;
    ResolveResult result;
    std::string reason;
  };
  // The first part of each result is the error code, the second the address list. Entries that do
  // not parse count as no address at all, while a lookup error is logged with its own message.
  const Case cases[] = {
      {"no address", {{}, {}}, "DNS Error!"},
      {"unparsable entries only", {{}, {"", "not-an-ip"}}, "DNS Error!"},
      {"lookup error",
       {std::make_error_code(std::errc::host_unreachable), {}},
       std::make_error_code(std::errc::host_unreachable).message()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_->Clear();
    IoService::Instance().SetResolver([&](const std::string&) { return c.result; });
    auto r = std::make_shared<Recorder>();
    auto client = Recorder::Make(r);
    // True although the lookup will fail: the call only starts it. With no callback to wait for,
    // the log line is the one sign that the attempt is over.
    ASSERT_TRUE(client->ConnectServer(std::string("nowhere.example"), 4000));
    const std::string line = DisconnectLine(4000, c.reason, "nowhere.example");
    ASSERT_TRUE(WaitUntil([&] { return log_->Contains(line); }));
    EXPECT_THAT(log_->Texts(engine::LogLevel::Error), ElementsAre(line));
    EXPECT_TRUE(r->Connects().empty());
    EXPECT_EQ(r->Disconnects(), 0);
    // Spent: a later literal connect logs its first line and returns true, then nothing.
    log_->Clear();
    // Nothing needs to listen on port 4000, because no dialling happens: the "!ConnectServer:"
    // line of a real attempt is absent below.
    EXPECT_TRUE(client->ConnectServer(std::string("127.0.0.1"), 4000));
    EXPECT_THAT(log_->Texts(), ElementsAre(" ConnectServer ( 127.0.0.1 , 4000 ) "));
  }
}

TEST_F(SocketClientTest, AbsentHostFailsAtOnce) {
  auto r = std::make_shared<Recorder>();
  auto client = Recorder::Make(r);
  // Unlike a failed lookup, this is reported by the return value, and the lines are there without
  // waiting. The absent host prints as nothing, which leaves two spaces in " ConnectServer (  , 5
  // ) ".
  EXPECT_FALSE(client->ConnectServer(std::nullopt, 5));
  EXPECT_THAT(log_->Texts(), ElementsAre(" ConnectServer (  , 5 ) ", "BeginGetHostEntry(  ) ",
                                         DisconnectLine(5, "host name is absent", "")));
  EXPECT_EQ(r->Disconnects(), 0);
}

// Text with a NUL byte is not a host: it fails as a name that cannot be looked up,
// instead of connecting to what comes before the NUL.
TEST_F(SocketClientTest, HostWithNulByteFailsAtOnce) {
  // It really listens, and the resolver below would answer with its address. A host cut at the NUL
  // would therefore connect, and the checks after the loop would see it.
  LoopbackServer server;
  struct Case {
    const char* name;
    std::string host;
    // The NUL appears in the log as two characters, a backslash and a zero.
    std::string shown;  // in the log lines
  };
  // The lengths are explicit because a std::string built from a plain literal stops at the first
  // NUL: 9 + 1 + 4 = 14 and 9 + 1 + 1 = 11.
  const Case cases[] = {
      {"literal address and more", std::string("127.0.0.1\0evil", 14), "127.0.0.1\\0evil"},
      {"name and more", std::string("localhost\0x", 11), "localhost\\0x"},
      {"NUL alone", std::string(1, '\0'), "\\0"},
  };
  bool resolved = false;
  IoService::Instance().SetResolver([&](const std::string&) {
    resolved = true;
    return ResolveResult{{}, {"127.0.0.1"}};
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_->Clear();
    auto r = std::make_shared<Recorder>();
    auto client = Recorder::Make(r);
    const int port = server.port();
    EXPECT_FALSE(client->ConnectServer(c.host, port));
    EXPECT_THAT(log_->Texts(),
                ElementsAre(" ConnectServer ( " + c.shown + " , " + std::to_string(port) + " ) ",
                            "BeginGetHostEntry( " + c.shown + " ) ",
                            DisconnectLine(port, "host name holds a NUL byte", c.shown)));
    EXPECT_FALSE(client->IsConnected());
    EXPECT_TRUE(r->Connects().empty());
    EXPECT_EQ(r->Disconnects(), 0);
  }
  EXPECT_FALSE(resolved);
  EXPECT_EQ(server.accepted(), 0);
}

TEST_F(SocketClientTest, RefusedConnectReportsFalseOnceAndMayRetry) {
  const uint16_t refusing = LoopbackServer::RefusingPort();
  auto r = std::make_shared<Recorder>();
  auto client = Recorder::Make(r);
  ASSERT_TRUE(client->ConnectServer(std::string("127.0.0.1"), refusing));
  ASSERT_TRUE(WaitUntil([&] { return !r->Connects().empty(); }));
  EXPECT_THAT(r->Connects(), ElementsAre(false));
  EXPECT_TRUE(log_->Contains("OnConnectedHandler : 127.0.0.1 , " + std::to_string(refusing)));
  EXPECT_FALSE(client->IsConnected());

  LoopbackServer server;
  // The same client connects again: a refused connect does not spend it, as a failed lookup does.
  // The Connect helper does not fit here, since it expects a single true and the list already
  // starts with false.
  ASSERT_TRUE(client->ConnectServer(std::string("127.0.0.1"), server.port()));
  ASSERT_TRUE(WaitUntil([&] { return r->Connects().size() == 2; }));
  EXPECT_THAT(r->Connects(), ElementsAre(false, true));
  EXPECT_TRUE(server.WaitAccepted());
}

TEST_F(SocketClientTest, SecondConnectWhileConnectedIsRefused) {
  LoopbackServer server;
  auto r = std::make_shared<Recorder>();
  auto client = Recorder::Make(r);
  Connect(*client, *r, server);
  // Drops the lines of the first connect. The warning below is matched as the client spells it.
  log_->Clear();
  EXPECT_FALSE(client->ConnectServer(std::string("127.0.0.1"), server.port()));
  EXPECT_THAT(log_->Texts(engine::LogLevel::Warning),
              ElementsAre(" WARNNING ---> SocketClient is connected !!! "));
}

// A port the socket layer cannot take fails after the socket was made: the client
// closes with the disconnect event.
TEST_F(SocketClientTest, LiteralConnectThatCannotStartClosesWithEvent) {
  auto r = std::make_shared<Recorder>();
  auto client = Recorder::Make(r);
  // Ports end at 65535. The event count is read without waiting, so the disconnect callback must
  // have run before ConnectServer returns; an absent host, by contrast, raises no event.
  EXPECT_FALSE(client->ConnectServer(std::string("127.0.0.1"), 70000));
  EXPECT_THAT(log_->Texts(engine::LogLevel::Error), ElementsAre("port out of range: 70000"));
  EXPECT_EQ(r->Disconnects(), 1);
  EXPECT_TRUE(r->Connects().empty());
}

TEST_F(SocketClientTest, PeerClosingMidFrameDisconnectsOnce) {
  LoopbackServer server;
  auto r = std::make_shared<Recorder>();
  auto client = Recorder::Make(r);
  Connect(*client, *r, server);
  // After the whole frame comes a header for 10 bytes with only 3 behind it. The literal is split
  // because "\x0aabc" would take a, b and c as further hex digits, and the length 7 keeps the
  // leading zeros.
  server.Send(Frame("whole") + std::string("\0\0\0\x0a"
                                           "abc",
                                           7));
  server.CloseNewest();
  ASSERT_TRUE(WaitUntil([&] { return r->Disconnects() == 1; }));
  EXPECT_THAT(r->Payloads(), ElementsAre("whole"));
  EXPECT_FALSE(client->IsConnected());
  EXPECT_THAT(log_->Texts(engine::LogLevel::Error),
              ElementsAre(DisconnectLine(server.port(), "bytesRead < 1")));
}

TEST_F(SocketClientTest, PayloadCallbackErrorDisconnects) {
  LoopbackServer server;
  auto r = std::make_shared<Recorder>();
  // Set before the client exists, since I/O threads read the hook without a lock.
  r->onPayload = [](const std::string& p) {
    if (p == "bad") throw std::runtime_error("cannot decode");
  };
  auto client = Recorder::Make(r);
  Connect(*client, *r, server);
  // Sent together, so "never" is already on its way when "bad" throws, and it must still not be
  // delivered. The exception's text becomes the reason in the disconnect line.
  server.Send(Frame("good") + Frame("bad") + Frame("never"));
  ASSERT_TRUE(WaitUntil([&] { return r->Disconnects() == 1; }));
  EXPECT_THAT(r->Payloads(), ElementsAre("good"));
  EXPECT_TRUE(log_->Contains(DisconnectLine(server.port(), "cannot decode")));
  EXPECT_TRUE(server.WaitPeerClosed());
}

TEST_F(SocketClientTest, ConnectCloseOutcomes) {
  struct Case {
    const char* name;
    bool connectFirst;
    bool useEvent;
    int disconnects;
  };
  const Case cases[] = {
      {"connected, with event", true, true, 1},
      {"connected, without event", true, false, 0},
      {"never connected, with event", false, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server;
    auto r = std::make_shared<Recorder>();
    auto client = Recorder::Make(r);
    if (c.connectFirst) Connect(*client, *r, server);
    client->ConnectClose(c.useEvent);
    // Read straight after ConnectClose, so a requested event has to be raised before that call
    // returns. A client that never connected raises none, even when asked.
    EXPECT_EQ(r->Disconnects(), c.disconnects);
    EXPECT_FALSE(client->IsConnected());
    // Without a connection there is no outstanding read, so waiting for its line would only time
    // out.
    if (c.connectFirst) {
      EXPECT_TRUE(server.WaitPeerClosed());
      // The read that was outstanding completes late and only leaves its line.
      const std::string late = DisconnectLine(server.port(), "Operation aborted.");
      EXPECT_TRUE(WaitUntil([&] { return log_->Contains(late); }))
          << ::testing::PrintToString(log_->Texts());
    }
    // Spent: the first line, true, and nothing more.
    log_->Clear();
    EXPECT_TRUE(client->ConnectServer(std::string("127.0.0.1"), server.port()));
    EXPECT_THAT(log_->Texts(), ElementsAre(" ConnectServer ( 127.0.0.1 , " +
                                           std::to_string(server.port()) + " ) "));
    // Checked again because the late read has finished by now: it must not add a second event.
    EXPECT_EQ(r->Disconnects(), c.disconnects);
  }
}

// The late read of a connection the host closed itself leaves the disconnect line at
// info level: a clean quit or Disconnect is no error. Only the peer's close is one.
TEST_F(SocketClientTest, ACloseTheHostAskedForIsNoError) {
  struct Case {
    const char* name;
    // Takes the owning pointer by reference, so that one case can destroy the client through it.
    std::function<void(std::unique_ptr<SocketClient>&, LoopbackServer&)> close;
    std::string reason;
    engine::LogLevel level;
  };
  const Case cases[] = {
      {"ConnectClose without event", [](auto& c, auto&) { c->ConnectClose(false); },
       "Operation aborted.", engine::LogLevel::Info},
      {"ConnectClose with event", [](auto& c, auto&) { c->ConnectClose(true); },
       "Operation aborted.", engine::LogLevel::Info},
      {"Dispose", [](auto& c, auto&) { c->Dispose(); }, "Operation aborted.",
       engine::LogLevel::Info},
      {"client destroyed", [](auto& c, auto&) { c.reset(); }, "Operation aborted.",
       engine::LogLevel::Info},
      {"peer closes", [](auto&, auto& s) { s.CloseNewest(); }, "bytesRead < 1",
       engine::LogLevel::Error},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server;
    auto r = std::make_shared<Recorder>();
    auto client = Recorder::Make(r);
    Connect(*client, *r, server);
    // Removes the info lines of connecting; otherwise the exact match at info level below would
    // fail.
    log_->Clear();
    c.close(client, server);
    const std::string line = DisconnectLine(server.port(), c.reason);
    ASSERT_TRUE(WaitUntil([&] { return log_->Contains(line); }))
        << ::testing::PrintToString(log_->Texts());
    EXPECT_THAT(log_->Texts(c.level), ElementsAre(line));
    // For the peer's close the expected line is itself an error, so the list is empty only in the
    // other cases.
    if (c.level != engine::LogLevel::Error) {
      EXPECT_THAT(log_->Texts(engine::LogLevel::Error), ::testing::IsEmpty());
    }
  }
}

// Frames still arriving while the client is closed or destroyed touch nothing released.
TEST_F(SocketClientTest, CloseAndDestroyRacingDeliveries) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    LoopbackServer server;
    auto r = std::make_shared<Recorder>();
    auto client = Recorder::Make(r);
    Connect(*client, *r, server);
    std::string burst;
    for (int i = 0; i < 200; ++i) burst += Frame(std::string(static_cast<size_t>(i * 37), 'q'));
    server.Send(burst, {100, 3000, 7});
    // The result is ignored, because the wait only picks the moment to close: after 0 payloads in
    // round 0, up to 190 of 200 in round 19, or after one second. Odd rounds close with the event,
    // even ones destroy the client.
    WaitUntil([&] { return r->PayloadCount() >= static_cast<size_t>(round * 10); }, 1s);
    if (round % 2)
      client->ConnectClose(true);
    else
      client.reset();
    // The recorder outlives the client, so it can still be read here. Timing decides how much
    // arrived, so only upper limits are checked: no frame delivered twice over the 200 sent, and
    // no second disconnect.
    const size_t seen = r->PayloadCount();
    EXPECT_LE(seen, 200u);
    EXPECT_LE(r->Disconnects(), 1);
  }
}

}  // namespace
}  // namespace eh::net::testing
