// Memory running out inside libcurl's write callback. This binary replaces the global
// operator new so that, while armed, large allocations on the frame-loop thread fail as
// they do when a body outgrows the memory left.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <thread>

#include "WebTestServers.h"
#include "engine/Engine.h"
#include "engine/WebRequest.h"
#include "tests/common/AllocationHook.h"
#include "tests/common/TempDir.h"

namespace {

// Atomic, as the hook below can run on any thread that allocates, the server's included.
std::atomic<bool> g_armed{false};
std::atomic<std::thread::id> g_armedThread{};
// 1 MiB, so the many small allocations of a frame go on working and only a large buffer fails.
constexpr size_t kFailFrom = size_t{1} << 20;

}  // namespace

// Checks size, flag and thread, and throws as a failed operator new would. Relaxed loads are
// enough: the thread that must fail is the one that armed the hook and sees its own writes. It
// must not allocate here, or it would call itself.
void eh::testing::BeforeAllocation(size_t n) {
  if (n >= kFailFrom && g_armed.load(std::memory_order_relaxed) &&
      g_armedThread.load(std::memory_order_relaxed) == std::this_thread::get_id())
    throw std::bad_alloc();
}

namespace eh::engine {
namespace {

using namespace std::chrono_literals;

// Fails large allocations on this thread while it lives.
struct OutOfMemory {
  // The thread is stored before the flag is set, so the hook is not armed with an old id. Two of
  // these can't be nested: the inner one's end would disarm both.
  OutOfMemory() {
    g_armedThread = std::this_thread::get_id();
    g_armed = true;
  }
  ~OutOfMemory() { g_armed = false; }
};

TEST(WebRequestOutOfMemory, FailsThatTransferOnlyAndLaterOnesWork) {
  eh::testing::TempDir tmp("eh_web_oom_");
  EngineConfig cfg;
  cfg.persistentDataDir = tmp.path();
  cfg.packagedAssetsDir = tmp.path();
  auto engine = std::make_unique<Engine>(cfg);
  auto stepUntilDone = [&](const WebRequest& r) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!r.IsDone() && std::chrono::steady_clock::now() < deadline) engine->Step(1.0 / 60);
  };

  testing::Gate gate;
  testing::HttpServer server;
  // Built before arming. At 4 MiB, holding it in one buffer needs an allocation above the 1 MiB
  // threshold.
  const std::string big(4 << 20, 'b');
  server.server().Get("/big", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(big, "application/octet-stream");
  });
  server.server().Get("/small", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("ok", "text/plain");
  });
  server.server().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    gate.Pass();
    res.set_content("finally", "text/plain");
  });
  ASSERT_TRUE(server.Start());

  // Already waiting at the gate when memory runs out, so it shows whether the failure spreads to a
  // neighbour.
  auto inFlight = WebRequest::Get(server.base() + "/slow");
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!gate.entered() && std::chrono::steady_clock::now() < deadline) engine->Step(1.0 / 60);
  ASSERT_TRUE(gate.entered());

  auto failed = WebRequest::Get(server.base() + "/big");
  {
    // Armed just for these steps, which drive the slow request too, and disarmed before the
    // checks. The server's copies of the body are made on other threads and succeed.
    OutOfMemory oom;
    stepUntilDone(*failed);
  }
  ASSERT_TRUE(failed->IsDone());
  EXPECT_EQ(failed->Error(), "Out of memory while receiving the response body");

  gate.Open();
  stepUntilDone(*inFlight);
  EXPECT_EQ(inFlight->Error(), "");
  EXPECT_EQ(inFlight->Text(), "finally");

  // The same large path now succeeds, which ties the earlier failure to memory alone.
  for (const char* path : {"/small", "/big"}) {
    SCOPED_TRACE(path);
    auto later = WebRequest::Get(server.base() + path);
    stepUntilDone(*later);
    EXPECT_EQ(later->Error(), "");
    EXPECT_EQ(later->ResponseCode(), 200);
  }
  // Ends the client before the server and the gate, which are declared later and would otherwise
  // go first.
  engine.reset();
}

}  // namespace
}  // namespace eh::engine
