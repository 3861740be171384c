// Big bodies through web requests, each scenario in a child process of its own so that
// its peak memory is its own. For each: the longest frame while the body arrives, against
// one copy of the whole body (memcpy, measured in the same run): a ratio well below 1
// means no frame handles the body in one go. And the peak memory growth, against the body
// size (a download to a file should stay near 0; a body in memory near 1).
//
// Then the pace of a download with the frame loop run in real time at 60 fps, as a game
// runs it, against the curl command fetching the same body from the same server,
// repetitions interleaved: throughput as a share of curl's (min and median), the longest
// frame against the frame budget, and the peak memory growth.
//
// And the frames stepped while a server holds its answer, against the frames of requests
// that the same server answers at once (sent, answered and completed), measured in the
// same run: a held request must cost a frame no more than a request that completes
// (median and longest), and never hold a frame until the answer comes.
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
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

// The key must include the colon, as in "VmRSS:". The number after it is read by atol, which skips
// the padding and stops at the unit, and a key that no line starts with gives 0.
long StatusKb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  return 0;
}

// Feeds the same 1 MiB block of zeros to deflate again and again, so only the compressed result is
// held in memory, not the n decoded bytes.
std::string GzipOfZeros(size_t n) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own,
  // which the Content-Encoding set in Run relies on.
  deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
  std::vector<char> zeros(kMiB, 0), buf(64 * 1024);
  std::string out;
  for (size_t left = n;;) {
    const size_t take = std::min(left, zeros.size());
    left -= take;
    // Z_FINISH may go only with the last piece. With n = 0 the first round already finishes, and
    // still yields a complete gzip stream.
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    z.next_in = reinterpret_cast<Bytef*>(zeros.data());
    z.avail_in = static_cast<uInt>(take);
    // A completely filled buffer means deflate may hold more output, so it is called again until
    // it leaves room.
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

// Crosses the pipe in InChild as raw bytes, so it must stay trivially copyable: no strings,
// vectors or pointers.
struct Result {
  double longestMs = 0;
  long growthKb = 0;
  int frames = 0;
  bool ok = false;
};

enum class Scenario { Get, GetChunked, Download, Bomb };

// Runs in the child: a loopback server, one request, frames stepped as fast as they go.
Result Run(Scenario s, const std::filesystem::path& dir) {
  // Static, so the handlers below can use it without capturing it, and const, so the server's
  // threads can read it without a lock.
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
            // The chunked provider is given no total length, so it counts for itself: after 64
            // pieces of 1 MiB sent equals kBody, and done() ends the body.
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
  // Binding before the thread starts makes the port known here; the system picks a free one.
  const int port = svr.bind_to_any_port("127.0.0.1");
  std::thread t([&] { svr.listen_after_bind(); });
  while (!svr.is_running()) std::this_thread::yield();

  Result r;
  {
    // The inner scope destroys the request and the engine while the server is still running; only
    // then is the server stopped and its thread joined.
    eh::engine::EngineConfig cfg;
    cfg.persistentDataDir = dir;
    cfg.packagedAssetsDir = dir;
    eh::engine::Engine engine(cfg);
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    // Taken after the server, the bomb and the engine exist, so their resident memory is not
    // counted as growth of the request.
    const long before = StatusKb("VmRSS:");
    auto req = s == Scenario::Download
                   ? eh::engine::WebRequest::Download(base + "/body", (dir / "body.bin").string())
               : s == Scenario::Bomb ? eh::engine::WebRequest::Get(base + "/bomb")
                                     : eh::engine::WebRequest::Get(base + "/body");
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!req->IsDone() && Clock::now() < deadline) {
      // Only the step is timed. The loop does not sleep, so the frame count shows how many steps
      // the transfer was spread over.
      const auto t0 = Clock::now();
      engine.Step(1.0 / 60);
      r.longestMs = std::max(r.longestMs,
                             std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      ++r.frames;
    }
    // A request that hits the 60 second deadline counts as failed, just like one that ends with an
    // error.
    r.ok = req->IsDone() && req->Error().empty();
    r.growthKb = StatusKb("VmHWM:") - before;
  }
  svr.stop();
  t.join();
  return r;
}

// Forks before any server or engine thread exists, so the child starts them itself. It leaves
// through _exit, which skips the exit handlers and the stdio buffers inherited from the parent.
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
  // The parent has closed its own write end, so a child that dies early gives end of file here
  // instead of a hang, and the default Result with ok = false is returned.
  if (::read(fds[0], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) r = {};
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  return r;
}

// One copy of the body into memory not touched before, as a body in memory needs.
double CopyWholeBodyMs() {
  // Filling with 1 touches every page of the source, so the timed part pays only for the
  // destination's new pages. The best of five copies drops rounds disturbed by other work.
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

// ---- pace against the curl command

constexpr size_t kPaceBody = 200 * kMiB;
constexpr int kPaceRepetitions = 5;

// The server for the pace rows, in a process of its own so that neither side's threads
// or memory count for the other. Answers its port through the pipe; ends with SIGTERM.
pid_t StartPaceServer(int* port) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    static const std::vector<char> zeros(kMiB, 0);
    httplib::Server svr;
    svr.Get("/pace", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(kPaceBody, "application/octet-stream",
                               [](size_t offset, size_t, httplib::DataSink& sink) {
                                 sink.write(zeros.data(),
                                            std::min(zeros.size(), kPaceBody - offset));
                                 return true;
                               });
    });
    const int p = svr.bind_to_any_port("127.0.0.1");
    (void)!::write(fds[1], &p, sizeof p);
    ::close(fds[1]);
    svr.listen_after_bind();
    ::_exit(0);
  }
  ::close(fds[1]);
  if (::read(fds[0], port, sizeof *port) != static_cast<ssize_t>(sizeof *port)) *port = 0;
  ::close(fds[0]);
  return pid;
}

// Seconds the curl command takes for the body, into the file or to /dev/null.
double CurlSeconds(const std::string& url, const std::string& out) {
  const std::string cmd = "curl -s -f -o '" + out + "' '" + url + "'";
  const auto t0 = Clock::now();
  const int rc = std::system(cmd.c_str());
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  return rc == 0 ? s : -1;
}

struct Pace {
  double seconds = -1;
  double bodySeconds = -1;  // until the last body byte was taken (before the sync)
  double longestFrameMs = 0;
  long growthKb = 0;
};

// In the child: one request with frames run in real time at 60 fps; a frame's length is
// from its start to the next one's.
Pace PaceRun(const std::string& url, const std::string& file, const std::filesystem::path& dir) {
  Pace p;
  eh::engine::EngineConfig cfg;
  cfg.persistentDataDir = dir;
  cfg.packagedAssetsDir = dir;
  eh::engine::Engine engine(cfg);
  engine.SetTargetFrameRate(60);
  const long before = StatusKb("VmRSS:");
  const auto t0 = Clock::now();
  auto req =
      file.empty() ? eh::engine::WebRequest::Get(url) : eh::engine::WebRequest::Download(url, file);
  req->SetMaxBytes(static_cast<int64_t>(kPaceBody));
  auto lastStart = Clock::time_point{};
  const auto deadline = t0 + std::chrono::seconds(60);
  engine.RunRealtime([&] {
    const auto now = Clock::now();
    if (lastStart != Clock::time_point{})
      p.longestFrameMs = std::max(
          p.longestFrameMs, std::chrono::duration<double, std::milli>(now - lastStart).count());
    lastStart = now;
    if (p.bodySeconds < 0 && req->BytesReceived() == static_cast<int64_t>(kPaceBody))
      p.bodySeconds = std::chrono::duration<double>(now - t0).count();
    return req->IsDone() || now > deadline;
  });
  const bool ok = req->IsDone() && req->Error().empty() &&
                  (file.empty() ? req->Bytes().size() == kPaceBody
                                : std::filesystem::file_size(file) == kPaceBody);
  if (ok) p.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  p.growthKb = StatusKb("VmHWM:") - before;
  return p;
}

Pace PaceInChild(const std::string& url, const std::string& file,
                 const std::filesystem::path& dir) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const Pace p = PaceRun(url, file, dir);
    (void)!::write(fds[1], &p, sizeof p);
    ::_exit(0);
  }
  ::close(fds[1]);
  Pace p;
  if (::read(fds[0], &p, sizeof p) != static_cast<ssize_t>(sizeof p)) p = {};
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  return p;
}

double Min(std::vector<double> v) {
  return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}
double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void PaceRows(const std::filesystem::path& dir) {
  int port = 0;
  const pid_t server = StartPaceServer(&port);
  if (server <= 0 || port <= 0) {
    std::printf("pace rows: the server did not start\n");
    return;
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/pace";
  const std::string file = (dir / "pace.bin").string();
  struct Row {
    const char* name;
    bool toFile;
    std::vector<double> ours, body, frameMs, growthMiB;
  };
  Row rows[] = {{"200 MiB download to a file at 60 fps", true, {}, {}, {}, {}},
                {"200 MiB body in memory at 60 fps", false, {}, {}, {}, {}}};
  // The command's own pace, into a file as it saves a download; to /dev/null it shows
  // the transfer alone.
  std::vector<double> curlFile, curlNull;
  bool failed = false;
  for (int rep = 0; rep < kPaceRepetitions; ++rep) {
    const double c = CurlSeconds(url, file);
    std::filesystem::remove(file);
    const double n = CurlSeconds(url, "/dev/null");
    if (c > 0 && n > 0) {
      curlFile.push_back(c);
      curlNull.push_back(n);
    } else {
      failed = true;
    }
    for (auto& row : rows) {
      const Pace p = PaceInChild(url, row.toFile ? file : "", dir);
      std::filesystem::remove(file);
      if (p.seconds <= 0) {
        failed = true;
        continue;
      }
      row.ours.push_back(p.seconds);
      row.body.push_back(p.bodySeconds);
      row.frameMs.push_back(p.longestFrameMs);
      row.growthMiB.push_back(p.growthKb / 1024.0);
    }
  }
  ::kill(server, SIGTERM);
  ::waitpid(server, nullptr, 0);
  if (failed) std::printf("pace rows: some repetitions failed and are left out\n");
  if (curlFile.empty()) {
    std::printf("pace rows: the curl command failed\n");
    return;
  }
  std::printf(
      "the curl command, same server and body: to a file %.3f / %.3f s, to /dev/null %.3f / %.3f s "
      "(min / median)\n",
      Min(curlFile), Median(curlFile), Min(curlNull), Median(curlNull));
  const double budgetMs = 1000.0 / 60;
  for (auto& row : rows) {
    if (row.ours.empty()) {
      std::printf("%s: not measured\n", row.name);
      continue;
    }
    // Throughput against curl's: curl's time over ours.
    std::printf(
        "%s: %.3f / %.3f s (last body byte at %.3f / %.3f s), throughput vs curl to a file "
        "%.2f / %.2f (target >= 0.80), vs curl to /dev/null %.2f / %.2f; longest frame %.1f / "
        "%.1f ms, %.2f / %.2f of the %.1f ms budget (target <= 1.50); peak memory growth %.0f / "
        "%.0f MiB\n",
        row.name, Min(row.ours), Median(row.ours), Min(row.body), Median(row.body),
        Min(curlFile) / Min(row.ours), Median(curlFile) / Median(row.ours),
        Min(curlNull) / Min(row.ours), Median(curlNull) / Median(row.ours), Min(row.frameMs),
        Median(row.frameMs), Min(row.frameMs) / budgetMs, Median(row.frameMs) / budgetMs, budgetMs,
        Min(row.growthMiB), Median(row.growthMiB));
  }
}

// ---- frames while the server holds its answer

struct FrameTimes {
  std::vector<double> us;
  void Step(eh::engine::Engine& engine) {
    const auto t0 = Clock::now();
    engine.Step(1.0 / 60);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  double MedianUs() const { return Median(us); }
  double LongestUs() const { return us.empty() ? 0 : *std::max_element(us.begin(), us.end()); }
};

void HeldRow(const std::filesystem::path& dir) {
  constexpr double kBudgetUs = 1e6 / 60;
  std::mutex m;
  std::condition_variable cv;
  bool entered = false, open = false;
  httplib::Server svr;
  svr.Get("/held", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(m);
    entered = true;
    cv.notify_all();
    cv.wait_for(lock, std::chrono::seconds(30), [&] { return open; });
    res.set_content("finally", "text/plain");
  });
  svr.Get("/at-once", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("finally", "text/plain");
  });
  const int port = svr.bind_to_any_port("127.0.0.1");
  std::thread t([&] { svr.listen_after_bind(); });
  while (!svr.is_running()) std::this_thread::yield();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  const auto release = [&] {
    std::lock_guard lock(m);
    open = true;
    cv.notify_all();
  };
  const auto isEntered = [&] {
    std::lock_guard lock(m);
    return entered;
  };
  {
    eh::engine::EngineConfig cfg;
    cfg.persistentDataDir = dir;
    cfg.packagedAssetsDir = dir;
    eh::engine::Engine engine(cfg);
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    // The baseline: requests answered at once, each frame from the send to the completion.
    FrameTimes atOnce;
    bool baselineOk = true;
    for (int i = 0; i < 20 && baselineOk; ++i) {
      auto req = eh::engine::WebRequest::Get(base + "/at-once");
      while (!req->IsDone() && Clock::now() < deadline) atOnce.Step(engine);
      baselineOk = req->IsDone() && req->Error().empty();
    }
    auto req = eh::engine::WebRequest::Get(base + "/held");
    while (!isEntered() && Clock::now() < deadline) engine.Step(1.0 / 60);
    // 2000 frames, or 2 s should a frame wait for the answer.
    FrameTimes held;
    const auto heldUntil = Clock::now() + std::chrono::seconds(2);
    for (int i = 0; i < 2000 && Clock::now() < heldUntil; ++i) held.Step(engine);
    const bool stayed = !req->IsDone();
    release();
    while (!req->IsDone() && Clock::now() < deadline) engine.Step(1.0 / 60);
    if (!baselineOk || !isEntered() || !stayed || !req->IsDone() || !req->Error().empty()) {
      std::printf("frames while a server holds its answer: not measured (a request failed)\n");
    } else {
      std::printf(
          "frames while a server holds its answer (%zu frames) vs frames of requests answered at "
          "once (%zu frames): median %.2f vs %.2f us, ratio %.2f%s; longest %.1f vs %.1f us, "
          "ratio %.2f%s, %.4f of the %.1f ms frame budget%s\n",
          held.us.size(), atOnce.us.size(), held.MedianUs(), atOnce.MedianUs(),
          held.MedianUs() / atOnce.MedianUs(), eh::bench::kShowTargets ? " (target <= 1.50)" : "",
          held.LongestUs(), atOnce.LongestUs(), held.LongestUs() / atOnce.LongestUs(),
          eh::bench::kShowTargets ? " (target <= 1.00)" : "", held.LongestUs() / kBudgetUs,
          kBudgetUs / 1000, eh::bench::kShowTargets ? " (target <= 0.10)" : "");
    }
  }
  release();
  svr.stop();
  t.join();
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
  HeldRow(dir);
  PaceRows(dir);
  std::filesystem::remove_all(dir);
  return 0;
}
