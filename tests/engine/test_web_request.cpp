#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "WebTestServers.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/WebRequest.h"
#include "tests/common/TempDir.h"

namespace eh::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Gate;
using testing::HttpServer;

// The length is given so that the zero bytes, including the first and the last, are kept.
const std::string kBinary("\x00\x01\x02\xff\x00zip\x00", 9);

// A real HTTP server on a loopback address, on its own thread.
class TestServer {
 public:
  explicit TestServer(const std::string& host) : http_(host) {
    auto& svr = http_.server();
    svr.Get("/bin", [this](const httplib::Request&, httplib::Response& res) {
      ++binHits_;
      res.set_content(kBinary, "application/octet-stream");
    });
    svr.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("no such thing", "text/plain");
    });
    svr.Get("/redirect",
            [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/bin"); });
    svr.Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("file:///etc/passwd");
    });
    svr.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      gate_.Pass();
      res.set_content("finally", "text/plain");
    });
    svr.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      static const std::string chunk(size_t{1} << 20, 'x');
      res.set_content_provider(
          kBigSize, "application/octet-stream", [](size_t offset, size_t, httplib::DataSink& sink) {
            sink.write(chunk.data(), std::min(chunk.size(), kBigSize - offset));
            return true;
          });
    });
    svr.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      std::string out = req.get_header_value("Content-Type") + "\n" + req.body + "\n";
      for (const auto& [k, v] : req.params) out += k + "=>" + v + "\n";
      res.set_content(out, "text/plain");
    });
    ok_ = http_.Start();
  }
  ~TestServer() { gate_.Open(); }  // before the server stops: a held handler must end
  bool ok() const { return ok_; }
  const std::string& base() const { return http_.base(); }
  Gate& gate() { return gate_; }
  int binHits() const { return binHits_.load(); }
  static constexpr size_t kBigSize = 3 * WebRequests::kFrameByteBudget;  // at "/big"

 private:
  Gate gate_;
  std::atomic<int> binHits_{0};
  // Declared after the gate and the counter, so it is destroyed before them and its handlers never
  // outlive what they use.
  HttpServer http_;
  bool ok_ = false;
};

class WebRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EngineConfig cfg;
    cfg.persistentDataDir = dir_;
    cfg.packagedAssetsDir = dir_;
    engine_ = std::make_unique<Engine>(cfg);
  }
  // Harmless when a test has already dropped the engine itself.
  void TearDown() override { engine_.reset(); }

  // Steps the frame loop until the request is done; bounded by wall-clock time.
  // Answers the longest single frame, which shows whether a frame ever blocked.
  std::chrono::nanoseconds StepUntilDone(const WebRequest& req) {
    std::chrono::nanoseconds longest{0};
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // A request that hangs ends this loop at the deadline, so callers assert IsDone afterwards
    // instead of relying on the return.
    while (!req.IsDone() && std::chrono::steady_clock::now() < deadline) {
      const auto t0 = std::chrono::steady_clock::now();
      engine_->Step(1.0 / 60);
      longest = std::max(longest, std::chrono::steady_clock::now() - t0);
    }
    return longest;
  }

  void WriteFile(const fs::path& p, const std::string& data) {
    std::ofstream(p, std::ios::binary) << data;
  }

  eh::testing::TempDir tmp_{"eh_web_"};
  fs::path dir_ = tmp_.path();
  std::unique_ptr<Engine> engine_;
};

TEST_F(WebRequestTest, HttpGetOnIpv4AndIpv6) {
  struct Case {
    const char* name;
    std::string path;
    long code;
    std::string error;
    std::string body;
  };
  // An HTTP error status counts as an error, with the status line as its text, yet code and body
  // stay available. A followed redirect shows the final answer's code, 200, and not the
  // redirect's.
  const Case cases[] = {
      {"binary body with zero bytes", "/bin", 200, "", kBinary},
      {"404 gives the status line and keeps the body", "/missing", 404, "HTTP/1.1 404 Not Found",
       "no such thing"},
      {"redirect followed", "/redirect", 200, "", kBinary},
  };
  for (const char* host : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(host);
    TestServer server(host);
    if (!server.ok()) {
      // A host that cannot be served is a failure and not a skip, but the other one is still
      // tried.
      ADD_FAILURE() << "cannot listen on " << host;
      continue;
    }
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      auto req = WebRequest::Get(server.base() + c.path);
      StepUntilDone(*req);
      ASSERT_TRUE(req->IsDone());
      EXPECT_EQ(req->ResponseCode(), c.code);
      EXPECT_EQ(req->Error(), c.error);
      EXPECT_EQ(req->Bytes(), c.body);
      EXPECT_EQ(req->Progress(), 1.f);
    }
  }
}

TEST_F(WebRequestTest, RedirectToAnotherSchemeIsRefused) {
  TestServer server("127.0.0.1");
  ASSERT_TRUE(server.ok());
  auto req = WebRequest::Get(server.base() + "/to-file");
  StepUntilDone(*req);
  ASSERT_TRUE(req->IsDone());
  EXPECT_FALSE(req->Error().empty());
  // The redirect names the system's password file, which normally has an entry for root; its
  // absence shows that the file was not read into the body.
  EXPECT_EQ(req->Text().find("root:"), std::string::npos);
}

TEST_F(WebRequestTest, FramesKeepSteppingWhileTheServerIsSlow) {
  TestServer server("127.0.0.1");
  ASSERT_TRUE(server.ok());
  auto req = WebRequest::Get(server.base() + "/slow");

  // Step until the server holds the request, then step on: the frame loop must run
  // freely while the answer is outstanding (how long those frames take is bench_web's).
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!server.gate().entered() && std::chrono::steady_clock::now() < deadline)
    engine_->Step(1.0 / 60);
  ASSERT_TRUE(server.gate().entered());
  const int64_t before = engine_->FrameCount();
  for (int i = 0; i < 100; ++i) engine_->Step(1.0 / 60);
  EXPECT_EQ(engine_->FrameCount(), before + 100);
  EXPECT_FALSE(req->IsDone());

  server.gate().Open();
  StepUntilDone(*req);
  ASSERT_TRUE(req->IsDone());
  EXPECT_EQ(req->Error(), "");
  EXPECT_EQ(req->Text(), "finally");
}

// A game's loop sleeps between frames; a transfer uses that wait, so a body of several
// frame budgets arrives in one wait, while its callback still waits for the next frame.
// A wait ends on time when the transfer has nothing to give.
TEST_F(WebRequestTest, TransfersGoOnInTheWaitBetweenFrames) {
  constexpr size_t kSize = TestServer::kBigSize;
  TestServer server("127.0.0.1");
  ASSERT_TRUE(server.ok());
  struct Case {
    const char* name;
    std::string path;
    bool arrives;  // done within the waits, before another frame
  };
  const Case cases[] = {
      {"a body of three frame budgets", "/big", true},
      {"a server that holds its answer", "/slow", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto req = WebRequest::Get(server.base() + c.path);
    int completions = 0;
    req->OnComplete([&](WebRequest&) { ++completions; });
    engine_->Step(1.0 / 60);  // begins the transfer
    auto longestWait = std::chrono::nanoseconds{0};
    for (int i = 0; i < 50 && !req->IsDone(); ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      engine_->WaitForNextFrame(t0 + 100ms);
      longestWait = std::max(longestWait, std::chrono::steady_clock::now() - t0);
    }
    EXPECT_EQ(req->IsDone(), c.arrives);
    EXPECT_EQ(completions, 0);  // callbacks run in frames only
    EXPECT_LT(longestWait, 2s);
    if (!c.arrives) server.gate().Open();
    engine_->Step(1.0 / 60);
    StepUntilDone(*req);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(req->Error(), "");
    EXPECT_EQ(req->Text().size(), c.arrives ? kSize : std::string("finally").size());
  }
}

// The account service and script downloads are https: a server signed by an unknown CA
// is refused by default and accepted once its CA is given, set right after Get. A
// redirect may keep https but never drop to plain http.
TEST_F(WebRequestTest, HttpsVerifiesTheServerAndIsNeverDowngraded) {
  // The target of the forbidden redirect. It works and counts its hits, so a refusal can't be
  // mistaken for a server that was down.
  TestServer plain("127.0.0.1");
  ASSERT_TRUE(plain.ok());
  auto tls = HttpServer::Tls("127.0.0.1");
  tls->server().Get("/bin", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kBinary, "application/octet-stream");
  });
  tls->server().Get("/same-scheme", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/bin");
  });
  const std::string downgrade = plain.base() + "/bin";
  tls->server().Get("/to-plain", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(downgrade);
  });
  ASSERT_TRUE(tls->Start());

  struct Case {
    const char* name;
    std::string path;
    bool trustCa;
    std::string error;  // a prefix; empty: success
  };
  const Case cases[] = {
      {"unknown CA refused", "/bin", false, "SSL"},
      {"known CA accepted", "/bin", true, ""},
      {"https redirect followed", "/same-scheme", true, ""},
      {"redirect to plain http refused", "/to-plain", true,
       "Refused redirect from https to http: " + downgrade},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto req = WebRequest::Get(tls->base() + c.path);
    // Comes before the first step, while the request has not begun, so the CA applies to its
    // connection.
    if (c.trustCa) req->SetCaInfo(testing::TestCaFile());
    StepUntilDone(*req);
    ASSERT_TRUE(req->IsDone());
    // Compares only as many characters as expected, since the rest of an SSL message depends on
    // the TLS library.
    EXPECT_EQ(req->Error().substr(0, c.error.size()), c.error) << req->Error();
    // Needed besides the prefix check: an empty prefix matches every text, so a failure in a
    // success case would pass unnoticed.
    EXPECT_EQ(req->Error().empty(), c.error.empty()) << req->Error();
    // A refused request leaves no body, neither the redirect's nor the target's.
    EXPECT_EQ(req->Bytes(), c.error.empty() ? kBinary : "");
  }
  EXPECT_EQ(plain.binHits(), 0);  // the downgraded request never left
}

// The run's extra CA adds to the system's trust for every request: the test server is
// then accepted without SetCaInfo, while a certificate for another host name, or from a
// CA nobody trusts, is still refused.
TEST_F(WebRequestTest, ExtraTrustedCaAddsToTheSystemsAndKeepsVerificationOn) {
  // All three listen on the same address and differ in their certificates alone, so a different
  // outcome can come only from verification.
  auto good = HttpServer::Tls("127.0.0.1");
  auto wrongHost = HttpServer::TlsWith("wronghost", "127.0.0.1");
  auto untrusted = HttpServer::TlsWith("untrusted", "127.0.0.1");
  for (auto* s : {good.get(), wrongHost.get(), untrusted.get()}) {
    s->server().Get("/bin", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kBinary, "application/octet-stream");
    });
    ASSERT_TRUE(s->Start());
  }
  // Set once on the service and not on a request; the requests below never call SetCaInfo.
  engine_->Service<WebRequests>().TrustExtraCa(testing::TestCaFile());

  struct Case {
    const char* name;
    HttpServer* server;
    std::string error;  // a prefix; empty: success
  };
  const Case cases[] = {
      {"the extra CA's server", good.get(), ""},
      {"the extra CA's certificate for another host", wrongHost.get(), "SSL"},
      {"a CA nobody trusts", untrusted.get(), "SSL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto req = WebRequest::Get(c.server->base() + "/bin");
    StepUntilDone(*req);
    ASSERT_TRUE(req->IsDone());
    EXPECT_EQ(req->Error().substr(0, c.error.size()), c.error) << req->Error();
    EXPECT_EQ(req->Error().empty(), c.error.empty()) << req->Error();
  }
}

TEST_F(WebRequestTest, ExtraTrustedCaFileMustHoldACertificate) {
  // A random suffix keeps test runs at the same time from sharing the file.
  const fs::path notPem =
      fs::temp_directory_path() / ("eh_not_pem_" + std::to_string(std::random_device{}()));
  std::ofstream(notPem) << "not a certificate\n";
  struct Case {
    const char* name;
    fs::path file;
    std::string error;
  };
  // The first path is never created; the second can be read but has no certificate in it. Each
  // must give its own reason.
  const Case cases[] = {
      {"missing file", notPem.string() + ".missing", "cannot read the CA file"},
      {"no PEM certificate", notPem, "holds no PEM certificate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      engine_->Service<WebRequests>().TrustExtraCa(c.file);
      // Reached only when no exception was thrown.
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
  fs::remove(notPem);
}

TEST_F(WebRequestTest, RefusedPortFailsWithTransportError) {
  // A port that was just free and has no listener.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in addr is still zero, which asks the system for any free one; getsockname then tells
  // which it chose. Nothing ever listens on the socket, and it is closed before the request is
  // made.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const int port = ntohs(addr.sin_port);
  ::close(fd);

  auto req = WebRequest::Get("http://127.0.0.1:" + std::to_string(port) + "/x");
  StepUntilDone(*req);
  ASSERT_TRUE(req->IsDone());
  // No HTTP answer came, so there is no status to report; the failure shows in the error text
  // alone.
  EXPECT_EQ(req->ResponseCode(), 0);
  EXPECT_FALSE(req->Error().empty());
  EXPECT_EQ(req->Bytes(), "");
}

// Local files are read on a worker thread, so they finish on some later step.
TEST_F(WebRequestTest, LocalFilesAndBadUrlsCompleteOnALaterStep) {
  WriteFile(dir_ / "version.txt", "3 7\n");
  WriteFile(dir_ / "my file.bin", kBinary);
  fs::create_directories(dir_ / "folder");
  struct Case {
    const char* name;
    std::string url;
    bool ok;
    std::string body;
  };
  // File URLs are percent-decoded, so "my%20file.bin" finds "my file.bin", and the host may be
  // empty or localhost. In the NUL cases the part before the zero byte names the existing
  // version.txt, so a name cut short there would wrongly succeed.
  const Case cases[] = {
      {"plain path", (dir_ / "version.txt").string(), true, "3 7\n"},
      {"file url, escaped name", "file://" + (dir_ / "my%20file.bin").string(), true, kBinary},
      {"file url with localhost", "file://localhost" + (dir_ / "version.txt").string(), true,
       "3 7\n"},
      {"missing plain path", (dir_ / "nope.txt").string(), false, ""},
      {"missing file url", "file://" + (dir_ / "nope.txt").string(), false, ""},
      {"a folder", (dir_ / "folder").string(), false, ""},
      {"file url naming a host", "file://server/share/x", false, ""},
      {"unsupported scheme", "ftp://127.0.0.1/x", false, ""},
      {"empty", "", false, ""},
      // A NUL byte must not cut the name short onto another file.
      {"plain path with a NUL byte", (dir_ / "version.txt").string() + std::string("\0.bak", 5),
       false, ""},
      {"file url with an escaped NUL byte", "file://" + (dir_ / "version.txt%00.bak").string(),
       false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto req = WebRequest::Get(c.url);
    // Holds for bad URLs as well: even an error known early is not reported inside Get, so a
    // caller can always attach its callback first.
    EXPECT_FALSE(req->IsDone()) << "answered inside Get";
    StepUntilDone(*req);
    ASSERT_TRUE(req->IsDone());
    EXPECT_EQ(req->Error().empty(), c.ok) << req->Error();
    EXPECT_EQ(req->Bytes(), c.body);
    // Zero also on success, as no HTTP is involved: for local files, success is told by the empty
    // error and not by a code of 200.
    EXPECT_EQ(req->ResponseCode(), 0);
  }
}

TEST_F(WebRequestTest, FormPostEscapesFields) {
  TestServer server("127.0.0.1");
  ASSERT_TRUE(server.ok());
  // The values hold the characters that have a meaning in a form body, a two-byte UTF-8 letter and
  // an empty value.
  auto req = WebRequest::PostForm(server.base() + "/echo",
                                  {{"user id", "J\xc3\xb6rg K"}, {"note", "a&b=c+d%"}, {"e", ""}});
  StepUntilDone(*req);
  ASSERT_TRUE(req->IsDone());
  EXPECT_EQ(req->Error(), "");
  // The body keeps the order in which the fields were given. The decoded list below it is sorted
  // by name, because httplib keeps parameters in an ordered map: "e", "note", "user id".
  EXPECT_EQ(req->Text(),
            "application/x-www-form-urlencoded\n"
            "user%20id=J%C3%B6rg%20K&note=a%26b%3Dc%2Bd%25&e=\n"
            "e=>\n"
            "note=>a&b=c+d%\n"
            "user id=>J\xc3\xb6rg K\n");

  // A form can be posted only over HTTP. A local path fails within a single step, with no wait for
  // a worker.
  auto notHttp = WebRequest::PostForm((dir_ / "x").string(), {{"a", "b"}});
  engine_->Step(1.0 / 60);
  ASSERT_TRUE(notHttp->IsDone());
  EXPECT_FALSE(notHttp->Error().empty());
}

// An http URL with a NUL byte fails as a bad URL does; nothing reaches the server, not
// even the part before the NUL.
TEST_F(WebRequestTest, HttpUrlWithANulByteIsRefused) {
  TestServer server("127.0.0.1");
  ASSERT_TRUE(server.ok());
  // Cut at the zero byte, this would be the working "/bin" address, and the hit counter would show
  // it.
  const std::string url = server.base() + "/bin" + std::string("\0/other", 7);
  const std::string target = (dir_ / "victim").string();
  // Has content beforehand, so a download that opened or emptied its target before the check would
  // be noticed.
  WriteFile(target, "old");
  // The first three carry the zero byte in the URL. The last has a good URL but a zero byte in the
  // target name, which cut short would name the existing file; it too must fail before anything is
  // sent.
  std::vector<std::shared_ptr<WebRequest>> reqs = {
      WebRequest::Get(url), WebRequest::PostForm(url, {{"a", "b"}}),
      WebRequest::Download(url, target),
      WebRequest::Download(server.base() + "/bin", target + std::string("\0.txt", 5))};
  for (auto& req : reqs) {
    StepUntilDone(*req);
    ASSERT_TRUE(req->IsDone());
    EXPECT_NE(req->Error().find("NUL byte"), std::string::npos) << req->Error();
    EXPECT_EQ(req->Bytes(), "");
  }
  // Covers the last request as well, whose URL alone would have reached the server.
  EXPECT_EQ(server.binHits(), 0);
  std::ifstream in(target, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
}

TEST_F(WebRequestTest, OnCompleteRunsOnceOnTheFrameLoop) {
  WriteFile(dir_ / "a.txt", "A");
  WriteFile(dir_ / "b.txt", "B");
  auto capture = LogCapture::Start();
  std::vector<std::string> seen;
  std::shared_ptr<WebRequest> chained;
  auto req = WebRequest::Get((dir_ / "a.txt").string());
  // Callbacks run in the order they were added, during a step and not while being registered.
  req->OnComplete([&](WebRequest& r) {
    seen.push_back("first " + r.Text());
    // A request started from a callback begins on the next frame.
    chained = WebRequest::Get((dir_ / "b.txt").string());
    chained->OnComplete([&](WebRequest& r2) { seen.push_back("chained " + r2.Text()); });
  });
  // Stands between two others on purpose: its exception has to end up in the log without keeping
  // the next callback from running.
  req->OnComplete([](WebRequest&) { throw std::runtime_error("callback failed"); });
  req->OnComplete([&](WebRequest&) { seen.push_back("after the throw"); });
  EXPECT_TRUE(seen.empty());

  StepUntilDone(*req);
  // "chained" is missing here, since its request was only created during this step.
  EXPECT_EQ(seen, (std::vector<std::string>{"first A", "after the throw"}));
  EXPECT_TRUE(capture->Contains("callback failed"));
  ASSERT_TRUE(chained);
  EXPECT_FALSE(chained->IsDone());  // it begins on the next frame at the earliest

  StepUntilDone(*chained);
  EXPECT_EQ(seen, (std::vector<std::string>{"first A", "after the throw", "chained B"}));

  // Registered on a finished request: runs at once.
  req->OnComplete([&](WebRequest&) { seen.push_back("late"); });
  // No step lies between registering and this check, so the callback ran inside OnComplete itself.
  EXPECT_EQ(seen.back(), "late");
}

TEST_F(WebRequestTest, AbortAndShutdownEndRequestsInFlight) {
  TestServer server("127.0.0.1");
  ASSERT_TRUE(server.ok());
  auto& service = engine_->Service<WebRequests>();

  auto aborted = WebRequest::Get(server.base() + "/slow");
  int calls = 0;
  aborted->OnComplete([&](WebRequest&) { ++calls; });
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // Waits until the server holds the request, so that the abort hits one in flight and not one
  // still queued.
  while (!server.gate().entered() && std::chrono::steady_clock::now() < deadline)
    engine_->Step(1.0 / 60);
  aborted->Abort();
  // No step follows the abort: the state, the error and the callback are all settled when Abort
  // returns.
  EXPECT_TRUE(aborted->IsDone());
  EXPECT_EQ(aborted->Error(), "Request aborted");
  EXPECT_EQ(calls, 1);
  // The service has let go of the request at once, though the server's handler is still held.
  EXPECT_EQ(service.Pending(), 0u);
  aborted->Abort();  // a second abort changes nothing
  EXPECT_EQ(calls, 1);

  auto queued = WebRequest::Get(server.base() + "/bin");
  auto inFlight = WebRequest::Get(server.base() + "/slow");
  // This step comes after the first two requests were made and before neverBegun, so the engine
  // goes away with requests in both states.
  engine_->Step(1.0 / 60);
  int shutdownCalls = 0;
  inFlight->OnComplete([&](WebRequest&) { ++shutdownCalls; });
  auto neverBegun = WebRequest::Get(server.base() + "/bin");
  engine_.reset();  // the engine goes while requests are in flight
  EXPECT_TRUE(inFlight->IsDone());
  EXPECT_TRUE(neverBegun->IsDone());
  // The error tells a holder of the request that it was cut off and did not succeed.
  EXPECT_FALSE(inFlight->Error().empty());
  // Unlike an abort, shutdown ends a request without running its callbacks, which could otherwise
  // reach into an engine being torn down.
  EXPECT_EQ(shutdownCalls, 0);
  inFlight->Abort();  // no service any more: harmless
}

TEST_F(WebRequestTest, AbortWhileAFileIsBeingReadDropsItsResult) {
  // Large enough that the worker is usually still reading after the first step.
  WriteFile(dir_ / "big.bin", std::string(64 << 20, 'x'));
  auto& service = engine_->Service<WebRequests>();
  auto req = WebRequest::Get((dir_ / "big.bin").string());
  engine_->Step(1.0 / 60);
  // How fast the worker reads can't be controlled, so a read that finished early skips the test;
  // there would be nothing left to abort.
  if (req->IsDone()) GTEST_SKIP() << "the read finished within one step";
  req->Abort();
  EXPECT_EQ(req->Error(), "Request aborted");
  EXPECT_EQ(service.Pending(), 0u);
  // Gives the worker up to 200 steps, each with a pause of a millisecond, to finish and hand in
  // its data. The loop stops early only if bytes turn up, which the check below then reports.
  for (int i = 0; i < 200 && req->Bytes().empty(); ++i) {
    engine_->Step(1.0 / 60);
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(req->Bytes().empty());  // the worker's result went nowhere
  // A late result must not replace the abort's error either.
  EXPECT_EQ(req->Error(), "Request aborted");
}

}  // namespace
}  // namespace eh::engine
