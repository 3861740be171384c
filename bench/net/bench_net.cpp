// Frames per second from a loopback server through the framed client, the work queue and
// a receive callback on the frame loop, against a minimal Asio read loop that only cuts
// the same frames (ratio = ours / baseline). Then the time from the server's write to
// the callback with the frame loop stepped at 60 frames per second (aim: within one
// frame interval, 16.7 ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <asio.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/Engine.h"
#include "engine/Log.h"
#include "net/Loom.h"
#include "net/ProtobufSocket.h"

namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr size_t kBatchBytes = 4u << 20;  // bytes written per benchmark iteration

// Each frame takes payload + 4 bytes, so 64-byte payloads give 4194304 / 68 = 61680 frames and
// 4096-byte ones 4194304 / 4100 = 1023. A payload larger than the batch still gives one frame.
std::string Batch(size_t payload, size_t* frames) {
  *frames = std::max<size_t>(1, kBatchBytes / (payload + 4));
  std::string out;
  out.reserve(*frames * (payload + 4));
  const uint32_t n = static_cast<uint32_t>(payload);
  // The length goes most significant byte first and leaves out the header itself: 4096 becomes 00
  // 00 10 00.
  const char header[4] = {static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                          static_cast<char>(n >> 8), static_cast<char>(n)};
  for (size_t i = 0; i < *frames; ++i) {
    out.append(header, 4);
    out.append(payload, static_cast<char>('a' + i % 26));
  }
  return out;
}

// Accepts one connection and writes `batch` once per Go(); blocking I/O on its own thread.
class BatchServer {
 public:
  // ctx_ must stay declared before acceptor_, which is built from it. The thread is started in the
  // body, when the mutex, condition variable and flags declared after thread_ exist as well.
  explicit BatchServer(std::string batch)
      : batch_(std::move(batch)),
        acceptor_(ctx_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    // Port 0 lets the system choose. The result is stored before the thread starts and never
    // changes, so port() needs no lock.
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] { Run(); });
  }
  // A client must have connected before this runs: Run looks at stop_ only after accept has
  // returned, and join waits for Run.
  ~BatchServer() {
    {
      std::lock_guard lk(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  int port() const { return port_; }
  // Counts requests rather than setting a flag, so two calls in quick succession still send two
  // batches.
  void Go() {
    {
      std::lock_guard lk(mu_);
      ++pending_;
    }
    cv_.notify_all();
  }

 private:
  void Run() {
    tcp::socket peer(ctx_);
    acceptor_.accept(peer);
    peer.set_option(tcp::no_delay(true));
    for (;;) {
      std::unique_lock lk(mu_);
      // The predicate also covers a Go() that came before this wait, whose notification would
      // otherwise be lost, and spurious wakeups.
      cv_.wait(lk, [this] { return stop_ || pending_ > 0; });
      // Stopping wins over batches still pending, which are then not sent.
      if (stop_) return;
      --pending_;
      // The lock is released before the blocking write, so Go() does not have to wait for 4 MiB to
      // leave. batch_ is not modified after construction and can be read without it.
      lk.unlock();
      asio::write(peer, asio::buffer(batch_));
    }
  }
  std::string batch_;
  asio::io_context ctx_;
  tcp::acceptor acceptor_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  int pending_ = 0;
  bool stop_ = false;
};

// Both maps are filled by RatioReporter and matched by payload size in main.
std::map<int64_t, double> g_ours, g_baseline;  // payload size -> frames per second

void BM_SocketClientToCallback(benchmark::State& state) {
  const size_t payload = static_cast<size_t>(state.range(0));
  size_t frames = 0;
  BatchServer server(Batch(payload, &frames));
  eh::engine::Engine engine(eh::engine::EngineConfig{});
  // Loom's state is static and outlives a single benchmark, so it is reset both here and at the
  // end.
  eh::net::Loom::ResetForTests();
  eh::net::Loom::Initialize();
  engine.Step(0);
  // A plain counter is enough because the callback runs inside engine.Step on this thread. It is
  // declared outside the block so that it outlives the socket whose callback refers to it.
  size_t received = 0;
  {
    eh::net::ProtobufSocket socket(nullptr);
    socket.OnReceivedMessage = [&](std::string p, int64_t) {
      benchmark::DoNotOptimize(p.data());
      ++received;
    };
    // Connecting is finished before the timed loop starts, so its cost is not part of the result.
    bool connected = false;
    socket.ConnectToServer(std::string("127.0.0.1"), server.port(),
                           [&](bool ok) { connected = ok; });
    while (!connected) engine.Step(0);
    for (auto _ : state) {
      // One iteration lasts from the request for a batch until its last frame has reached the
      // callback, so batches of different iterations never overlap.
      const size_t target = received + frames;
      server.Go();
      while (received < target) engine.Step(0);
    }
    socket.Disconnect();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * frames));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frames * (payload + 4)));
  g_ours[state.range(0)] = 0;  // filled from the reporter below
  eh::net::Loom::ResetForTests();
}

// The baseline: one blocking read loop that cuts frames and counts them.
void BM_MinimalAsioReadLoop(benchmark::State& state) {
  const size_t payload = static_cast<size_t>(state.range(0));
  size_t frames = 0;
  BatchServer server(Batch(payload, &frames));
  asio::io_context ctx;
  tcp::socket s(ctx);
  s.connect(
      tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(server.port())));
  std::vector<char> buf(32767);
  std::string pending;
  size_t received = 0;
  for (auto _ : state) {
    const size_t target = received + frames;
    server.Go();
    while (received < target) {
      const size_t n = s.read_some(asio::buffer(buf));
      // Reads do not respect frame borders, so pending carries an incomplete frame over to the
      // next read.
      pending.append(buf.data(), n);
      size_t pos = 0;
      while (pending.size() - pos >= 4) {
        uint32_t be;
        // The header can sit at any offset, so it is copied out instead of read through a cast
        // pointer. On a little-endian host the bytes 00 00 00 40 load as 0x40000000, and the swap
        // gives 64.
        std::memcpy(&be, pending.data() + pos, 4);
        const uint32_t len = __builtin_bswap32(be);
        // The loop condition guarantees at least 4 bytes here, so the unsigned subtraction cannot
        // wrap. An incomplete payload stays in pending.
        if (pending.size() - pos - 4 < len) break;
        benchmark::DoNotOptimize(pending.data() + pos + 4);
        pos += 4 + len;
        ++received;
      }
      // Erasing once per read, not once per frame, moves the leftover bytes only once.
      pending.erase(0, pos);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * frames));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frames * (payload + 4)));
}

// Wall time is needed because the server and the socket work on other threads; CPU time of this
// thread alone would distort the rate.
BENCHMARK(BM_SocketClientToCallback)
    ->Arg(64)
    ->Arg(4096)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MinimalAsioReadLoop)->Arg(64)->Arg(4096)->UseRealTime()->Unit(benchmark::kMillisecond);

// Keeps the items-per-second figures to print the ratios after the run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      auto it = r.counters.find("items_per_second");
      if (it == r.counters.end()) continue;
      const std::string name = r.benchmark_name();
      // Names look like "BM_SocketClientToCallback/64/real_time". stoll stops at the second slash,
      // which leaves 64 as the key.
      const int64_t arg = std::stoll(name.substr(name.find('/') + 1));
      (name.rfind("BM_SocketClientToCallback", 0) == 0 ? g_ours : g_baseline)[arg] =
          it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

// Server writes one 64-byte frame carrying its send time every few milliseconds; the
// callback on the frame loop, stepped at 60 fps, measures how long it took.
void MeasureLatency() {
  eh::engine::Engine engine(eh::engine::EngineConfig{});
  eh::net::Loom::ResetForTests();
  eh::net::Loom::Initialize();
  engine.Step(0);

  asio::io_context ctx;
  tcp::acceptor acceptor(ctx, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const int port = acceptor.local_endpoint().port();
  constexpr int kSamples = 600;
  std::thread server([&] {
    tcp::socket peer(ctx);
    acceptor.accept(peer);
    peer.set_option(tcp::no_delay(true));
    for (int i = 0; i < kSamples; ++i) {
      // The pauses vary from 3000 to 6999 microseconds (i = 0 gives 3000, i = 1 gives 6919), so
      // sends fall at different points within a frame.
      std::this_thread::sleep_for(std::chrono::microseconds(3000 + (i * 7919) % 4000));
      char frame[68] = {0, 0, 0, 64};
      // Sender and receiver share one process and one steady clock, so the raw tick count can be
      // sent in host byte order and subtracted in the callback.
      const int64_t now = Clock::now().time_since_epoch().count();
      std::memcpy(frame + 4, &now, sizeof now);
      asio::write(peer, asio::buffer(frame));
    }
    char c;
    asio::error_code ec;
    // Keeps the connection open while the last frames are still on their way. The error code
    // overload takes the close as a value instead of an exception, which would end the program
    // from this thread.
    peer.read_some(asio::buffer(&c, 1), ec);  // until the client closes
  });

  std::vector<double> ms;
  {
    eh::net::ProtobufSocket socket(nullptr);
    socket.OnReceivedMessage = [&](std::string p, int64_t) {
      int64_t sent;
      std::memcpy(&sent, p.data(), sizeof sent);
      ms.push_back(static_cast<double>(Clock::now().time_since_epoch().count() - sent) / 1e6);
    };
    socket.ConnectToServer(std::string("127.0.0.1"), port, [](bool) {});
    // Integer division gives 16,666,666 ns. Adding it to next, not to the current time, keeps one
    // slow step from shifting the later frames.
    const auto interval = std::chrono::nanoseconds(1'000'000'000 / 60);
    auto next = Clock::now();
    while (ms.size() < static_cast<size_t>(kSamples) &&
           Clock::now() < next + std::chrono::seconds(30)) {
      engine.Step(1.0 / 60);
      next += interval;
      std::this_thread::sleep_until(next);
    }
    // Must come before server.join(), since the server thread is waiting in its last read for this
    // close.
    socket.Disconnect();
  }
  server.join();
  eh::net::Loom::ResetForTests();
  if (ms.empty()) {
    std::printf("latency: no samples\n");
    return;
  }
  std::sort(ms.begin(), ms.end());
  const double frameMs = 1000.0 / 60;
  const double median = ms[ms.size() / 2];
  // With 600 samples the median is element 300 and p99 element 594 of the sorted list. The min
  // keeps the index inside the list.
  const double p99 = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  std::printf(
      "write-to-callback latency at 60 fps (%zu samples): median %.2f ms (%.2f of a frame), "
      "p99 %.2f ms (%.2f of a frame)\n",
      ms.size(), median, median / frameMs, p99, p99 / frameMs);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // A size without a positive baseline, for example when a filter left that benchmark out, is
  // skipped, which also avoids dividing by zero. These are rates, so a ratio of 1 means the client
  // keeps up with the bare loop.
  for (const auto& [size, fps] : g_ours) {
    auto it = g_baseline.find(size);
    if (it == g_baseline.end() || it->second <= 0) continue;
    std::printf(
        "%lld-byte frames: %.0f frames/s through client+queue+callback, %.0f frames/s baseline, "
        "ratio %.2f\n",
        static_cast<long long>(size), fps, it->second, fps / it->second);
  }
  MeasureLatency();
  benchmark::Shutdown();
  return 0;
}
