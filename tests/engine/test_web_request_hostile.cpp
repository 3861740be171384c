// Web requests against servers that misbehave on purpose: bodies past the size limit
// (gzip bombs included), trickling and silent servers, trailers that look like status
// lines, downloads that fail half way, and connections left open after a burst.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "WebTestServers.h"
#include "engine/Engine.h"
#include "engine/WebRequest.h"
#include "tests/common/TempDir.h"

namespace eh::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::RawServer;
using testing::Response;
using ::testing::ThrowsMessage;

// Used as slack in the frame budget test: one write call arrives as a unit, so a frame that is
// just under its budget can still run over it by up to this much.
constexpr size_t kCurlChunk = 16 * 1024;  // the most libcurl hands to one write call

// 30 MiB that no reordering or loss of a piece would leave unchanged.
const std::string& Pattern() {
  // Built once, on the first call, and then shared by the server's answer and the test's expected
  // value. Initialisation of a function-local static is thread-safe, which matters because both
  // sides may ask for it.
  static const std::string p = [] {
    std::string s(size_t{30} << 20, '\0');
    // The values run from 0 to 250 and repeat every 251 bytes within a block, and i / 65521 moves
    // the sequence on by one per block. Byte 1 is 7 and byte 36 is 252 % 251 = 1. At byte 65521
    // the sum is 458648, which gives 71 where the plain sequence would give 70, so equal stretches
    // at different depths do not line up.
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>((i * 7 + i / 65521) % 251);
    return s;
  }();
  return p;
}

// Encodes a body in HTTP chunked form. Chunked("hello", 2) gives the chunks "2 he", "2 ll" and "1
// o", then the zero chunk, the trailers and a blank line. The piece size must be above zero or the
// loop would not advance. Each trailer has to bring its own CRLF, and an empty body yields just
// the ending.
std::string Chunked(const std::string& body, size_t piece, const std::string& trailers = "") {
  std::string out;
  for (size_t i = 0; i < body.size(); i += piece) {
    const std::string part = body.substr(i, piece);
    char len[32];
    // Chunk sizes are written in hexadecimal without a prefix, so a full piece of 100 bytes is
    // announced as 64.
    std::snprintf(len, sizeof len, "%zx\r\n", part.size());
    out += len + part + "\r\n";
  }
  return out + "0\r\n" + trailers + "\r\n";
}

// A file that can't be opened reads as an empty string, so callers that must tell an absent file
// from an empty one check fs::exists as well. Binary mode keeps line endings as they are on disk.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Files in a folder other than the ones named: leftovers of a download.
std::vector<std::string> Leftovers(const fs::path& dir, const std::vector<std::string>& known) {
  // Looks at one level only, and subfolders count as entries too. The directory iterator throws
  // when the folder does not exist, so callers make sure it does.
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (std::find(known.begin(), known.end(), name) == known.end()) out.push_back(name);
  }
  return out;
}

// Gives each test its own engine over its own temporary folder. The folder is declared before the
// engine, so it is also destroyed after it, and TearDown ends the engine earlier still.
class HostileServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EngineConfig cfg;
    // Both engine folders are the same temporary one, so whatever the engine might write there
    // shows up in the leftover checks made on its root.
    cfg.persistentDataDir = tmp_.path();
    cfg.packagedAssetsDir = tmp_.path();
    engine_ = std::make_unique<Engine>(cfg);
  }
  void TearDown() override { engine_.reset(); }

  // Steps with a small frame time until the request is done; bounded by wall-clock time.
  void StepUntilDone(const WebRequest& req, double dt = 1.0 / 60) {
    // Giving up at the deadline is silent, so callers assert IsDone afterwards. The deadline uses
    // real time because dt is only what the frame clock is told: a loop of quick steps can advance
    // that clock far more than the time that really passed, and a dt of 0 holds it still.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!req.IsDone() && std::chrono::steady_clock::now() < deadline) engine_->Step(dt);
  }

  eh::testing::TempDir tmp_{"eh_web_hostile_"};
  std::unique_ptr<Engine> engine_;
};

// The raw answers, by path.
void Answer(RawServer::Conn& c, const std::string& head) {
  const std::string path = RawServer::PathOf(head);
  static const std::string kZeros32M = testing::GzipOfZeros(size_t{32} << 20);
  if (path == "/length-over") {
    c.Send(Response("200 OK", std::string(2000, 'x')));
  } else if (path == "/exact") {
    c.Send(Response("200 OK", std::string(1000, 'x')));
  } else if (path == "/chunked-over") {
    c.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
           Chunked(std::string(3000, 'x'), 100));
  } else if (path == "/chunked-big") {
    c.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + Chunked(Pattern(), 65536));
  } else if (path == "/gzip-bomb") {
    c.Send(Response("200 OK", kZeros32M, "Content-Encoding: gzip\r\n"));
  } else if (path == "/trailer-ok") {
    c.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTrailer: X\r\n\r\n" +
           Chunked("hello", 2, "HTTP/1.1 200 OK: x\r\n"));
  } else if (path == "/trailer-404") {
    c.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
           Chunked("hello", 5, "HTTP/1.1 404 Not Found: x\r\nX-After: 1\r\n"));
  } else if (path == "/continue-ok") {
    c.Send("HTTP/1.1 100 Continue\r\n\r\n" + Response("200 OK", "ok"));
  } else if (path == "/continue-404") {
    c.Send("HTTP/1.1 100 Continue\r\n\r\n" + Response("404 Not Found", "nope"));
  } else if (path == "/moved") {
    c.Send(Response("302 Found", "moved", "Location: /trailer-ok\r\n"));
  } else if (path == "/trickle") {
    // One byte at a time, for ever: each byte keeps the stall guard quiet.
    if (!c.Send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n")) return;
    while (c.Pause(20ms) && c.Send("x")) {
    }
    c.close = true;
  } else if (path == "/head-only") {
    // The head of an answer, then nothing more, with the connection left open.
    if (!c.Send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n")) return;
    while (c.Pause(20ms)) {
    }
    c.close = true;
  } else if (path == "/silent") {
    while (c.Pause(20ms)) {
    }
    c.close = true;
  } else {
    c.Send(Response("404 Not Found", "no route " + path));
  }
}

TEST_F(HostileServerTest, BodiesPastTheSizeLimitFail) {
  RawServer server(Answer);
  ASSERT_TRUE(server.ok());
  struct Case {
    const char* name;
    std::string path;
    int64_t maxBytes;
    bool download;
    bool ok;
  };
  // The pairs around 1000 bytes fix the boundary: exactly 1000 passes, more fails. For the gzip
  // rows the limit is 1 MiB against 32 MiB decoded, so a client counting only compressed bytes
  // would let them through.
  const Case cases[] = {
      {"announced length past the limit", "/length-over", 1000, false, false},
      {"body exactly at the limit", "/exact", 1000, false, true},
      {"chunked body past the limit", "/chunked-over", 1000, false, false},
      {"gzip bomb counted decoded", "/gzip-bomb", 1 << 20, false, false},
      {"gzip bomb into a file", "/gzip-bomb", 1 << 20, true, false},
      {"chunked into a file within the limit", "/chunked-over", 5000, true, true},
  };
  // A folder of its own, so that the leftover check sees only what the downloads put there.
  const fs::path dir = tmp_.path() / "dl";
  fs::create_directories(dir);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path target = dir / "file.bin";
    // A file left by an earlier row would make the existence check below meaningless. Removing a
    // file that isn't there is not an error.
    fs::remove(target);
    auto req = c.download ? WebRequest::Download(server.base() + c.path, target.string())
                          : WebRequest::Get(server.base() + c.path);
    // Set before the first Step, so the limit is in place before the test drives the transfer.
    req->SetMaxBytes(c.maxBytes);
    StepUntilDone(*req);
    ASSERT_TRUE(req->IsDone());
    if (c.ok) {
      EXPECT_EQ(req->Error(), "");
    } else {
      EXPECT_EQ(req->Error(),
                "Response body exceeds the size limit of " + std::to_string(c.maxBytes) + " bytes");
    }
    // Holds for failed requests too: what was kept before the failure must not exceed the limit
    // either. For downloads it is trivially true, as their Bytes() stays empty.
    EXPECT_LE(static_cast<int64_t>(req->Bytes().size()), c.maxBytes);
    if (c.download) {
      EXPECT_EQ(req->Bytes(), "");
      EXPECT_EQ(fs::exists(target), c.ok);
      // Compares content only on success; a failing row compares two empty strings, and the line
      // above has already required the file to be absent. The one download that succeeds is the
      // 3000-byte chunked body.
      EXPECT_EQ(c.ok ? ReadAll(target) : "", c.ok ? std::string(3000, 'x') : "");
    }
    EXPECT_EQ(Leftovers(dir, {"file.bin"}), std::vector<std::string>{});
  }
  // The refusal is thrown by the setter itself, so no Step is needed to see it.
  EXPECT_THAT([&] { WebRequest::Get(server.base() + "/exact")->SetMaxBytes(0); },
              ThrowsMessage<std::invalid_argument>(
                  HasSubstr("MaxBytes must be a positive number of bytes")));
}

// A trailer is never the status line of a new response; a 1xx or a redirect is followed
// by one, and only that one's body and status count.
TEST_F(HostileServerTest, OnlyANewResponseStartsTheBodyAfresh) {
  RawServer server(Answer);
  ASSERT_TRUE(server.ok());
  struct Case {
    const char* name;
    std::string path;
    long code;
    std::string error;
    std::string body;
  };
  // If the trailer of /trailer-404 were read as a status line, the code would turn into 404 or
  // "hello" would be lost. In the 404 row the error is the status line itself, and the body is
  // still readable through Text().
  const Case cases[] = {
      {"trailer shaped like a status line", "/trailer-ok", 200, "", "hello"},
      {"trailer shaped like an error status", "/trailer-404", 200, "", "hello"},
      {"100 Continue, then the answer", "/continue-ok", 200, "", "ok"},
      {"100 Continue, then an error", "/continue-404", 404, "HTTP/1.1 404 Not Found", "nope"},
      {"redirect body dropped, trailer kept out", "/moved", 200, "", "hello"},
  };
  // Runs the five cases twice, since a body that is dropped or restarted has to be handled in
  // memory and in a file alike.
  for (bool download : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (download ? " (download)" : ""));
      const fs::path target = tmp_.path() / "answer.txt";
      fs::remove(target);
      auto req = download ? WebRequest::Download(server.base() + c.path, target.string())
                          : WebRequest::Get(server.base() + c.path);
      StepUntilDone(*req);
      ASSERT_TRUE(req->IsDone());
      EXPECT_EQ(req->ResponseCode(), c.code);
      EXPECT_EQ(req->Error(), c.error);
      // A failed download has no content to compare, so the 404 row compares empty strings here;
      // its body is checked in the in-memory pass.
      if (download)
        EXPECT_EQ(c.error.empty() ? ReadAll(target) : "", c.error.empty() ? c.body : "");
      else
        EXPECT_EQ(req->Text(), c.body);
    }
  }
}

// Time-outs run on the frame clock: the test steps explicit time while the servers hold
// the request in real time.
TEST_F(HostileServerTest, TimeOutEndsTricklingAndSilentServers) {
  RawServer server(Answer);
  ASSERT_TRUE(server.ok());
  struct Case {
    const char* name;
    std::string path;
    bool download;
  };
  const Case cases[] = {
      {"one byte at a time", "/trickle", false},
      {"never an answer", "/silent", false},
      {"download of a trickle", "/trickle", true},
  };
  const fs::path target = tmp_.path() / "update.bin";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rewritten for each row, so that the later check proves the timed-out download left the
    // existing file alone.
    eh::testing::TempDir::Write(target, "installed");
    auto req = c.download ? WebRequest::Download(server.base() + c.path, target.string())
                          : WebRequest::Get(server.base() + c.path);
    req->SetTimeout(2);
    int calls = 0;
    // Counts calls rather than setting a flag, so that a second completion, say from a later Step
    // after the time-out, would be noticed.
    req->OnComplete([&](WebRequest&) { ++calls; });
    for (int i = 0; i < 3; ++i) engine_->Step(0.5);  // 1.5 s of frame clock
    EXPECT_FALSE(req->IsDone());
    // Two more frames bring the clock from 1.5 s to 2.5 s. The limit of 2 s is then clearly
    // passed, whichever way the exact boundary at 2.0 is treated.
    engine_->Step(0.5);
    engine_->Step(0.5);
    ASSERT_TRUE(req->IsDone());
    EXPECT_EQ(req->Error(), "Request timed out after 2 s");
    EXPECT_EQ(calls, 1);
    // The service must let go of the request as well; a finished request still counted as pending
    // would keep its place.
    EXPECT_EQ(engine_->Service<WebRequests>().Pending(), 0u);
    EXPECT_EQ(ReadAll(target), "installed");
    EXPECT_EQ(Leftovers(tmp_.path(), {"update.bin"}), std::vector<std::string>{});
  }

  // A time-out never touches a request that ended in time, and a bad value is refused.
  auto fast = WebRequest::Get(server.base() + "/exact");
  fast->SetTimeout(1);
  StepUntilDone(*fast, 0);  // frames here run far faster than real time: stop the clock
  // Jumps well past the 1 s limit after the request has ended; its error must stay empty.
  engine_->Step(5);
  EXPECT_EQ(fast->Error(), "");
  // NaN is tried beside a negative number because every ordered comparison with it is false, so a
  // plain "less than zero" test would accept it.
  for (double bad : {-1.0, std::nan("")})
    EXPECT_THAT(
        [&] { fast->SetTimeout(bad); },
        ThrowsMessage<std::invalid_argument>(HasSubstr("Timeout must be a number of seconds")));
}

// With no overall time-out a transfer still ends once it has received nothing for its
// stall time (real time: the network's, not the frame clock's); one that keeps receiving,
// however slowly, goes on.
TEST_F(HostileServerTest, ATransferThatReceivesNothingForItsStallTimeEnds) {
  RawServer server(Answer);
  ASSERT_TRUE(server.ok());
  struct Case {
    const char* name;
    std::string path;
    bool download;
    bool stalls;
  };
  const Case cases[] = {
      {"never an answer", "/silent", false, true},
      {"the head, then nothing", "/head-only", false, true},
      {"download: the head, then nothing", "/head-only", true, true},
      {"one byte at a time", "/trickle", false, false},
      {"download of a trickle", "/trickle", true, false},
  };
  const fs::path target = tmp_.path() / "update.bin";
  // Long enough for the test server's first byte to arrive on a loaded machine and under
  // an emulator (its connection thread starts only once the request has gone out).
  constexpr double kStall = 1.0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    eh::testing::TempDir::Write(target, "installed");
    auto req = c.download ? WebRequest::Download(server.base() + c.path, target.string())
                          : WebRequest::Get(server.base() + c.path);
    EXPECT_EQ(req->StallTimeout(), WebRequest::kDefaultStallSeconds);
    EXPECT_EQ(req->Timeout(), 0);
    req->SetStallTimeout(kStall);
    int calls = 0;
    req->OnComplete([&](WebRequest&) { ++calls; });
    const auto start = std::chrono::steady_clock::now();
    const auto until = start + (c.stalls ? 20s : 3 * std::chrono::duration<double>(kStall));
    // The frame clock stands still: only real time may end the transfer.
    while (!req->IsDone() && std::chrono::steady_clock::now() < until) engine_->Step(0);
    if (!c.stalls) {
      EXPECT_FALSE(req->IsDone());
      EXPECT_GT(req->BytesReceived(), 0);
      req->Abort();
      continue;
    }
    ASSERT_TRUE(req->IsDone());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::duration<double>(kStall));
    EXPECT_EQ(req->Error(), "Request stalled: nothing received for 1 s");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(engine_->Service<WebRequests>().Pending(), 0u);
    EXPECT_EQ(ReadAll(target), "installed");
    EXPECT_EQ(Leftovers(tmp_.path(), {"update.bin"}), std::vector<std::string>{});
  }

  // 0 turns the guard off; a bad value is refused.
  auto patient = WebRequest::Get(server.base() + "/silent");
  patient->SetStallTimeout(0);
  const auto until = std::chrono::steady_clock::now() + 3 * std::chrono::duration<double>(kStall);
  while (std::chrono::steady_clock::now() < until) engine_->Step(0);
  EXPECT_FALSE(patient->IsDone());
  patient->Abort();
  for (double bad : {-1.0, std::nan("")})
    EXPECT_THAT([&] { patient->SetStallTimeout(bad); },
                ThrowsMessage<std::invalid_argument>(
                    HasSubstr("StallTimeout must be a number of seconds")));
}

// A form post reaches the server once at most. When the server reads one and hangs up
// without an answer, the post fails with a network error; resending it, as a client may
// for a request that found its kept connection closed, would have the server act on the
// form twice.
TEST_F(HostileServerTest, AFormPostTheServerDroppedIsNotSentAgain) {
  std::mutex mu;
  std::vector<std::string> posted;
  RawServer server([&](RawServer::Conn& c, const std::string& head) {
    if (RawServer::PathOf(head) == "/create") {
      std::lock_guard lock(mu);
      posted.push_back(c.body);
      c.close = true;  // read, never answered
      return;
    }
    c.Send(Response("200 OK", "ok"));  // keeps the connection for the next request
  });
  ASSERT_TRUE(server.ok());
  struct Case {
    const char* name;
    bool keptConnection;  // a request answered just before left a connection open
  };
  const Case cases[] = {
      {"on a new connection", false},
      {"with a kept connection to the server", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(mu);
      posted.clear();
    }
    if (c.keptConnection) {
      auto warm = WebRequest::Get(server.base() + "/warm");
      StepUntilDone(*warm, 0);
      ASSERT_EQ(warm->Error(), "");
      ASSERT_EQ(testing::ClientSocketsTo(server.port()), 1);
    }
    auto post = WebRequest::PostForm(server.base() + "/create", {{"name", "anna b"}});
    StepUntilDone(*post, 0);
    ASSERT_TRUE(post->IsDone());
    EXPECT_EQ(post->Error(), "Empty reply from server");
    EXPECT_EQ(post->ResponseCode(), 0);
    std::lock_guard lock(mu);
    EXPECT_EQ(posted, std::vector<std::string>{"name=anna%20b"});
  }
}

// A body that arrives far faster than a frame lasts is taken a budget at a time, and
// arrives whole however it was kept while it came.
TEST_F(HostileServerTest, ALargeBodyIsSpreadOverFramesAndArrivesWhole) {
  RawServer server(Answer);
  ASSERT_TRUE(server.ok());
  struct Case {
    const char* name;
    std::string path;
    std::string body;
  };
  const Case cases[] = {
      {"gzip, 32 MiB decoded", "/gzip-bomb", std::string(size_t{32} << 20, '\0')},
      {"chunked, 30 MiB", "/chunked-big", Pattern()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto req = WebRequest::Get(server.base() + c.path);
    // Twice the larger body, so the size limit plays no part and only the frame budget is
    // measured.
    req->SetMaxBytes(int64_t{64} << 20);
    // The largest growth of the received count over one frame, found by sampling after every Step,
    // which is why this test has its own loop instead of StepUntilDone.
    size_t before = 0, most = 0;
    int frames = 0;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!req->IsDone() && std::chrono::steady_clock::now() < deadline) {
      engine_->Step(1.0 / 60);
      ++frames;
      const auto now = static_cast<size_t>(req->BytesReceived());
      // The subtraction is unsigned, so it relies on the count not falling. A drop would wrap to a
      // huge number and fail the budget check below.
      most = std::max(most, now - before);
      before = now;
    }
    ASSERT_TRUE(req->IsDone());
    EXPECT_EQ(req->Error(), "");
    EXPECT_EQ(req->Bytes().size(), c.body.size());
    // Compared as a plain condition so that a mismatch does not print megabytes of body; the size
    // check before it gives a readable first hint.
    EXPECT_TRUE(req->Bytes() == c.body);
    EXPECT_LE(most, WebRequests::kFrameByteBudget + kCurlChunk);
    // The other side of the same bound: if no frame takes more than the budget plus one write
    // call, the body needs at least this many frames. The division rounds down, so a last partial
    // frame is not demanded.
    EXPECT_GE(frames,
              static_cast<int>(c.body.size() / (WebRequests::kFrameByteBudget + kCurlChunk)));
  }
}

TEST_F(HostileServerTest, DownloadReplacesTheFileOnlyWhenComplete) {
  testing::Gate gate;
  RawServer server([&](RawServer::Conn& c, const std::string& head) {
    const std::string path = RawServer::PathOf(head);
    if (path == "/archive") {
      c.Send(Response("200 OK", "new archive"));
    } else if (path == "/missing") {
      c.Send(Response("404 Not Found", "not here"));
    } else if (path == "/cut") {
      c.Send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\npartial");
      c.close = true;
    } else if (path == "/held") {
      c.Send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\npartial");
      gate.Pass();
      c.close = true;
    } else if (path == "/large") {  // past a few early syncs of the file
      c.Send(Response("200 OK", Pattern()));
    } else if (path == "/large-cut") {
      c.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(Pattern().size() + 1) +
             "\r\n\r\n" + Pattern());
      c.close = true;
    }
  });
  ASSERT_TRUE(server.ok());
  const fs::path dir = tmp_.path() / "hotfix" / "assets";
  const fs::path target = dir / "luacode.assetpk";
  eh::testing::TempDir::Write(tmp_.path() / "packaged.bin", "local copy");
  struct Case {
    const char* name;
    std::string url;
    bool exists;  // the target exists before
    bool ok;
    std::string after;  // the target's content afterwards; empty: absent
  };
  const Case cases[] = {
      {"new file, folders made", server.base() + "/archive", false, true, "new archive"},
      {"existing file replaced", server.base() + "/archive", true, true, "new archive"},
      {"error status keeps the file", server.base() + "/missing", true, false, "installed"},
      {"cut transfer keeps the file", server.base() + "/cut", true, false, "installed"},
      {"cut transfer leaves no file", server.base() + "/cut", false, false, ""},
      {"large file, synced while it arrives", server.base() + "/large", true, true, Pattern()},
      {"large transfer cut after early syncs keeps the file", server.base() + "/large-cut", true,
       false, "installed"},
      {"local file copied", (tmp_.path() / "packaged.bin").string(), true, true, "local copy"},
      {"missing local file keeps the file", (tmp_.path() / "none.bin").string(), true, false,
       "installed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(tmp_.path() / "hotfix");
    if (c.exists) eh::testing::TempDir::Write(target, "installed");
    auto req = WebRequest::Download(c.url, target.string());
    EXPECT_EQ(req->DownloadPath(), target.string());
    StepUntilDone(*req);
    ASSERT_TRUE(req->IsDone());
    EXPECT_EQ(req->Error().empty(), c.ok) << req->Error();
    EXPECT_EQ(req->Bytes(), "");
    const std::string after = fs::exists(target) ? ReadAll(target) : "";
    EXPECT_TRUE(after == c.after) << after.size() << " bytes: " << after.substr(0, 40);
    if (fs::exists(dir)) {
      EXPECT_EQ(Leftovers(dir, {"luacode.assetpk"}), std::vector<std::string>{});
    }
  }

  // Aborted while the body arrives: the old file stays, the partial one goes.
  eh::testing::TempDir::Write(target, "installed");
  auto held = WebRequest::Download(server.base() + "/held", target.string());
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!gate.entered() && std::chrono::steady_clock::now() < deadline) engine_->Step(1.0 / 60);
  ASSERT_TRUE(gate.entered());
  for (int i = 0; i < 5; ++i) engine_->Step(1.0 / 60);
  EXPECT_FALSE(held->IsDone());
  held->Abort();
  gate.Open();
  EXPECT_EQ(held->Error(), "Request aborted");
  EXPECT_EQ(ReadAll(target), "installed");
  EXPECT_EQ(Leftovers(dir, {"luacode.assetpk"}), std::vector<std::string>{});

  // Aborted with an early sync of the partial file begun: the same.
  auto large = WebRequest::Download(server.base() + "/large", target.string());
  while (large->BytesReceived() < int64_t{20} << 20 && !large->IsDone() &&
         std::chrono::steady_clock::now() < deadline + 20s)
    engine_->Step(1.0 / 60);
  ASSERT_FALSE(large->IsDone());
  large->Abort();
  engine_->Step(1.0 / 60);
  EXPECT_EQ(large->Error(), "Request aborted");
  EXPECT_EQ(ReadAll(target), "installed");
  EXPECT_EQ(Leftovers(dir, {"luacode.assetpk"}), std::vector<std::string>{});
}

// After a burst the connection cache holds a bounded few, and none once no request has
// been in flight for a while; at most kMaxConnections are open at any time.
TEST_F(HostileServerTest, ConnectionsAreBoundedAndClosedWhenIdle) {
  // Keeps every connection open (keep-alive) until the client closes it.
  RawServer server(
      [](RawServer::Conn& c, const std::string&) { c.Send(Response("200 OK", "ok")); });
  ASSERT_TRUE(server.ok());
  std::vector<std::shared_ptr<WebRequest>> burst;
  for (int i = 0; i < 100; ++i) burst.push_back(WebRequest::Get(server.base() + "/r"));
  int most = 0;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  auto allDone = [&] {
    return std::all_of(burst.begin(), burst.end(), [](auto& r) { return r->IsDone(); });
  };
  while (!allDone() && std::chrono::steady_clock::now() < deadline) {
    engine_->Step(1.0 / 60);
    // Sampled once a frame, after the step; the count includes connections that are idle but still
    // open.
    most = std::max(most, testing::ClientSocketsTo(server.port()));
  }
  ASSERT_TRUE(allDone());
  for (auto& r : burst) EXPECT_EQ(r->Error(), "");
  EXPECT_LE(most, WebRequests::kMaxConnections);
  EXPECT_LE(testing::ClientSocketsTo(server.port()), WebRequests::kMaxCachedConnections);

  // Half the idle period keeps at least one connection; the full period added next makes one and a
  // half, which must close them all.
  engine_->Step(WebRequests::kIdleCloseSeconds / 2);
  EXPECT_GT(testing::ClientSocketsTo(server.port()), 0);  // kept for a quick next request
  engine_->Step(WebRequests::kIdleCloseSeconds);
  EXPECT_EQ(testing::ClientSocketsTo(server.port()), 0);

  // With every old connection closed, this request shows that a new one can still be opened.
  auto later = WebRequest::Get(server.base() + "/r");
  StepUntilDone(*later);
  EXPECT_EQ(later->Error(), "");
  EXPECT_EQ(later->Text(), "ok");
}

// Past kMaxConnections in flight, requests wait for a free connection without opening
// one, and their time-out runs while they wait.
TEST_F(HostileServerTest, RequestsPastTheConnectionLimitWaitAndTimeOutWhileWaiting) {
  testing::Gate gate;
  // Atomic because the handler changes them on the server's side while the test reads them.
  std::atomic<int> heldServed{0}, quickServed{0};
  RawServer server([&](RawServer::Conn& c, const std::string& head) {
    if (RawServer::PathOf(head) == "/held") {
      ++heldServed;
      gate.Pass();
    } else {
      ++quickServed;
    }
    c.Send(Response("200 OK", "ok"));
  });
  ASSERT_TRUE(server.ok());
  std::vector<std::shared_ptr<WebRequest>> held;
  for (int i = 0; i < WebRequests::kMaxConnections; ++i)
    held.push_back(WebRequest::Get(server.base() + "/held"));
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // Waits until every held request has reached the server. Only then is it certain that all
  // connections are busy, rather than some requests still being set up.
  while (heldServed.load() < WebRequests::kMaxConnections &&
         std::chrono::steady_clock::now() < deadline)
    engine_->Step(1.0 / 60);
  ASSERT_EQ(heldServed.load(), WebRequests::kMaxConnections);

  // Every connection is taken: these two wait.
  auto late = WebRequest::Get(server.base() + "/quick");
  late->SetTimeout(1);
  auto patient = WebRequest::Get(server.base() + "/quick");
  // Ten frames are about 0.17 s of frame clock, enough for a wrongly opened connection to show and
  // well under the 1 s limit of the late request.
  for (int i = 0; i < 10; ++i) engine_->Step(1.0 / 60);
  EXPECT_EQ(quickServed.load(), 0);
  EXPECT_FALSE(late->IsDone());

  // Brings the clock to about 1.17 s, past the limit, although the request never got a connection.
  engine_->Step(1);
  ASSERT_TRUE(late->IsDone());
  EXPECT_EQ(late->Error(), "Request timed out after 1 s");
  EXPECT_FALSE(patient->IsDone());

  gate.Open();
  StepUntilDone(*patient);
  EXPECT_EQ(patient->Error(), "");
  // Exactly one: the patient request was served once a connection came free, and the timed-out one
  // was not sent after all.
  EXPECT_EQ(quickServed.load(), 1);
  for (auto& r : held) {
    StepUntilDone(*r);
    EXPECT_EQ(r->Error(), "");
  }
}

}  // namespace
}  // namespace eh::engine
