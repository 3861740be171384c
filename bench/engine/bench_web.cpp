// Big bodies through web requests, each scenario in a child process of its own so that
// its peak memory is its own. For each: the longest frame while the body arrives, against
// one copy of the whole body (memcpy, measured in the same run): a ratio well below 1
// means no frame handles the body in one go. And the peak memory growth, against the body
// size (a download to a file should stay near 0; a body in memory near 1).
#include <httplib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/Targets.h"
#include "engine/Engine.h"
#include "engine/WebRequest.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kMiB = size_t{1} << 20;
constexpr size_t kBody = 64 * kMiB;
constexpr size_t kBomb = 512 * kMiB;  // decoded size of the gzip bomb

long StatusKb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  return 0;
}

std::string GzipOfZeros(size_t n) {
  z_stream z{};
  deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
  std::vector<char> zeros(kMiB, 0), buf(64 * 1024);
  std::string out;
  for (size_t left = n;;) {
    const size_t take = std::min(left, zeros.size());
    left -= take;
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    z.next_in = reinterpret_cast<Bytef*>(zeros.data());
    z.avail_in = static_cast<uInt>(take);
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf.data());
      z.avail_out = static_cast<uInt>(buf.size());
      deflate(&z, flush);
      out.append(buf.data(), buf.size() - z.avail_out);
    } while (z.avail_out == 0);
    if (flush == Z_FINISH) break;
  }
  deflateEnd(&z);
  return out;
}

struct Result {
  double longestMs = 0;
  long growthKb = 0;
  int frames = 0;
  bool ok = false;
};

enum class Scenario { Get, GetChunked, Download, Bomb };

// Runs in the child: a loopback server, one request, frames stepped as fast as they go.
Result Run(Scenario s, const std::filesystem::path& dir) {
  static const std::vector<char> zeros(kMiB, 0);
  const std::string bomb = s == Scenario::Bomb ? GzipOfZeros(kBomb) : "";
  httplib::Server svr;
  svr.Get("/body", [&](const httplib::Request&, httplib::Response& res) {
    auto provide = [](size_t offset, size_t, httplib::DataSink& sink) {
      const size_t n = std::min(zeros.size(), kBody - offset);
      sink.write(zeros.data(), n);
      return true;
    };
    if (s == Scenario::GetChunked)
      res.set_chunked_content_provider(
          "application/octet-stream",
          [provide, sent = size_t{0}](size_t, httplib::DataSink& sink) mutable {
            const size_t n = std::min(zeros.size(), kBody - sent);
            sink.write(zeros.data(), n);
            sent += n;
            if (sent == kBody) sink.done();
            return true;
          });
    else
      res.set_content_provider(kBody, "application/octet-stream", provide);
  });
  svr.Get("/bomb", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(bomb, "application/octet-stream");
    res.set_header("Content-Encoding", "gzip");
  });
  const int port = svr.bind_to_any_port("127.0.0.1");
  std::thread t([&] { svr.listen_after_bind(); });
  while (!svr.is_running()) std::this_thread::yield();

  Result r;
  {
    eh::engine::EngineConfig cfg;
    cfg.persistentDataDir = dir;
    cfg.packagedAssetsDir = dir;
    eh::engine::Engine engine(cfg);
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    const long before = StatusKb("VmRSS:");
    auto req = s == Scenario::Download
                   ? eh::engine::WebRequest::Download(base + "/body", (dir / "body.bin").string())
               : s == Scenario::Bomb ? eh::engine::WebRequest::Get(base + "/bomb")
                                     : eh::engine::WebRequest::Get(base + "/body");
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!req->IsDone() && Clock::now() < deadline) {
      const auto t0 = Clock::now();
      engine.Step(1.0 / 60);
      r.longestMs = std::max(r.longestMs,
                             std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      ++r.frames;
    }
    r.ok = req->IsDone() && req->Error().empty();
    r.growthKb = StatusKb("VmHWM:") - before;
  }
  svr.stop();
  t.join();
  return r;
}

Result InChild(Scenario s, const std::filesystem::path& dir) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const Result r = Run(s, dir);
    (void)!::write(fds[1], &r, sizeof r);
    ::_exit(0);
  }
  ::close(fds[1]);
  Result r;
  if (::read(fds[0], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) r = {};
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  return r;
}

// One copy of the body into memory not touched before, as a body in memory needs.
double CopyWholeBodyMs() {
  std::vector<char> a(kBody, 1);
  double best = 1e9;
  for (int i = 0; i < 5; ++i) {
    std::unique_ptr<char[]> b(new char[kBody]);
    const auto t0 = Clock::now();
    std::memcpy(b.get(), a.data(), kBody);
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  return best;
}

}  // namespace

int main() {
  const auto dir =
      std::filesystem::temp_directory_path() / ("eh_bench_web_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const double copyMs = CopyWholeBodyMs();
  struct Row {
    const char* name;
    Scenario s;
    size_t sizeForMemory;
  };
  const Row rows[] = {
      {"64 MiB body, length known", Scenario::Get, kBody},
      {"64 MiB body, chunked", Scenario::GetChunked, kBody},
      {"64 MiB download to a file", Scenario::Download, kBody},
      {"gzip bomb (512 MiB decoded), default 128 MiB limit", Scenario::Bomb,
       static_cast<size_t>(eh::engine::WebRequest::kDefaultMaxBytes)},
  };
  for (const auto& row : rows) {
    const Result r = InChild(row.s, dir);
    std::printf(
        "%s: %s in %d frames; longest frame %.2f ms vs %.2f ms to copy 64 MiB once, ratio %.2f"
        "%s; peak memory growth %.0f MiB, %.2fx %s\n",
        row.name, r.ok ? "ok" : "failed (as it should for the bomb)", r.frames, r.longestMs, copyMs,
        r.longestMs / copyMs, eh::bench::kShowTargets ? " (target < 0.5)" : "", r.growthKb / 1024.0,
        r.growthKb * 1024.0 / static_cast<double>(row.sizeForMemory),
        row.s == Scenario::Bomb ? "the limit" : "the body");
  }
  std::filesystem::remove_all(dir);
  return 0;
}
