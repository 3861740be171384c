// bench_soak [--seconds S] [--emberhost PATH]: runs a busy game (bench/soak/scripts) under
// `emberhost run` for S seconds (default 180) against a local web server and a framed echo
// server, samples the process from outside once a second (resident memory, descriptors,
// threads) and reads the game's own samples from its log (Lua heap after a full
// collection, handles still reachable, longest frame), then prints each figure's growth
// per minute after the first minute against the goal.
//
// Goals: Lua heap and resident memory flat after the first minute (under 1% a minute),
// no growth in descriptors or threads, no frame longer than three frame budgets (60 fps)
// outside start-up.
//
// Threads: the servers run on threads of their own; the main thread samples and waits.
#include <fcntl.h>
#include <httplib.h>
#include <lzma.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/Targets.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr double kFrameBudgetMs = 1000.0 / 60.0;

// A TCP server that writes back every byte it reads: frames sent come back as the same
// frames, which is all the game needs of a game server here.
class EchoServer {
 public:
  EchoServer() {
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
        listen(listen_, 8) != 0 ||
        getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      std::perror("bench_soak: echo server");
      std::exit(2);
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~EchoServer() {
    stop_ = true;
    thread_.join();
    for (int fd : clients_) close(fd);
    close(listen_);
  }
  int Port() const { return port_; }

 private:
  void Run() {
    char buf[65536];
    while (!stop_) {
      std::vector<pollfd> fds{{listen_, POLLIN, 0}};
      for (int fd : clients_) fds.push_back({fd, POLLIN, 0});
      if (poll(fds.data(), fds.size(), 100) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        const int c = accept(listen_, nullptr, nullptr);
        if (c >= 0) clients_.push_back(c);
      }
      for (size_t i = 1; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = read(fds[i].fd, buf, sizeof buf);
        bool ok = n > 0;
        for (ssize_t off = 0; ok && off < n;) {
          const ssize_t w = write(fds[i].fd, buf + off, static_cast<size_t>(n - off));
          ok = w > 0;
          off += w;
        }
        if (!ok) {
          close(fds[i].fd);
          std::erase(clients_, fds[i].fd);
        }
      }
    }
  }

  int listen_ = -1;
  int port_ = 0;
  std::vector<int> clients_;  // the server thread's own
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// An LZMA-alone payload (with its size in the header) of `size` bytes of game-like text.
std::string LzmaPayload(size_t size) {
  std::string plain;
  std::mt19937 rng(7);
  while (plain.size() < size)
    plain += "item " + std::to_string(rng() % 5000) + " count " + std::to_string(rng() % 99) + "\n";
  plain.resize(size);
  lzma_options_lzma opt;
  lzma_lzma_preset(&opt, 6);
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_alone_encoder(&s, &opt) != LZMA_OK) std::exit(2);
  std::string out(plain.size() + plain.size() / 2 + 4096, '\0');
  s.next_in = reinterpret_cast<const uint8_t*>(plain.data());
  s.avail_in = plain.size();
  s.next_out = reinterpret_cast<uint8_t*>(out.data());
  s.avail_out = out.size();
  lzma_ret r;
  while ((r = lzma_code(&s, LZMA_FINISH)) == LZMA_OK) {
  }
  if (r != LZMA_STREAM_END) std::exit(2);
  out.resize(out.size() - s.avail_out);
  lzma_end(&s);
  // The encoder leaves the size unknown (-1); a payload names it, as the game's do.
  for (int i = 0; i < 8; ++i)
    out[5 + i] = static_cast<char>((static_cast<uint64_t>(size) >> (8 * i)) & 0xff);
  return out;
}

struct OutsideSample {
  double t;
  double rssKib;
  int fds;
  int threads;
};

struct InsideSample {
  double t;
  double heapKib;
  double handles;
  double longestMs;
  long frames, answered, echoes;
};

std::optional<OutsideSample> SampleProcess(pid_t pid, double t) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  if (!status) return std::nullopt;
  OutsideSample s{t, 0, 0, 0};
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) s.rssKib = std::atof(line.c_str() + 6);
    if (line.rfind("Threads:", 0) == 0) s.threads = std::atoi(line.c_str() + 8);
  }
  std::error_code ec;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
       it.increment(ec))
    ++s.fds;
  return s;
}

// Least-squares slope of y over t (per second).
double Slope(const std::vector<double>& t, const std::vector<double>& y) {
  const size_t n = t.size();
  if (n < 2) return 0;
  double mt = 0, my = 0;
  for (size_t i = 0; i < n; ++i) mt += t[i], my += y[i];
  mt /= n, my /= n;
  double num = 0, den = 0;
  for (size_t i = 0; i < n; ++i) num += (t[i] - mt) * (y[i] - my), den += (t[i] - mt) * (t[i] - mt);
  return den > 0 ? num / den : 0;
}

double Mean(const std::vector<double>& y) {
  double m = 0;
  for (double v : y) m += v;
  return y.empty() ? 0 : m / y.size();
}

// "<name>: first .. last <unit>, growth X% a minute (goal < 1%)"; answers whether it met it.
bool PrintGrowth(const char* name, const char* unit, const std::vector<double>& t,
                 const std::vector<double>& y, double goalPercent) {
  if (y.size() < 2) {
    std::printf("%-34s not enough samples\n", name);
    return false;
  }
  const double perMinute = Slope(t, y) * 60, mean = Mean(y);
  const double percent = mean > 0 ? perMinute / mean * 100 : 0;
  const auto [lo, hi] = std::minmax_element(y.begin(), y.end());
  std::printf(
      "%-34s %.1f .. %.1f %s (from %.1f to %.1f), growth %+.2f%% a minute (goal < %.0f%%)\n", name,
      *lo, *hi, unit, y.front(), y.back(), percent, goalPercent);
  return percent < goalPercent;
}

// Counts that move with the work in flight (connections, workers): the highest count of
// the second half of the samples against the highest of the first half.
bool PrintCountGrowth(const char* name, const std::vector<double>& y) {
  if (y.size() < 2) {
    std::printf("%-34s not enough samples\n", name);
    return false;
  }
  const auto mid = y.begin() + static_cast<std::ptrdiff_t>(y.size() / 2);
  const double first = *std::max_element(y.begin(), mid), second = *std::max_element(mid, y.end());
  const auto [lo, hi] = std::minmax_element(y.begin(), y.end());
  std::printf(
      "%-34s %.0f .. %.0f, highest %.0f in the first half, %.0f in the second: growth %+.0f (goal "
      "0)\n",
      name, *lo, *hi, first, second, second - first);
  return second <= first;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 180;
  std::string emberhost = EH_EMBERHOST;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--seconds" && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else if (a == "--emberhost" && i + 1 < argc) {
      emberhost = argv[++i];
    } else if (a.rfind("--benchmark_", 0) == 0) {
      // run-all.sh passes the benchmark library's flags to every program; the soak's
      // length is its own.
    } else {
      std::fprintf(stderr, "usage: bench_soak [--seconds S] [--emberhost PATH]\n");
      return 2;
    }
  }
  // The first minute is start-up and warm-up; a shorter run keeps its last two thirds.
  const double warmup = seconds >= 120 ? 60 : seconds / 3;

  const fs::path root = fs::temp_directory_path() / ("emberhost-soak-" + std::to_string(getpid()));
  const fs::path src = root / "src", data = root / "data";
  fs::create_directories(data);
  fs::copy(EH_SOAK_SCRIPTS, src, fs::copy_options::recursive);
  fs::copy_file(EH_SOAK_PROTO, src / "proto.bytes");
  constexpr size_t kPayloadSize = 256 * 1024;
  { std::ofstream(root / "payload.lzma", std::ios::binary) << LzmaPayload(kPayloadSize); }

  httplib::Server http;
  http.Get("/get", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("frame " + req.get_param_value("frame"), "text/plain");
  });
  http.Post("/post", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(std::to_string(req.body.size()), "text/plain");
  });
  const int httpPort = http.bind_to_any_port("127.0.0.1");
  std::thread httpThread([&] { http.listen_after_bind(); });
  EchoServer echo;

  {
    std::ofstream cfg(src / "soak_config.lua");
    cfg << "return { http = \"http://127.0.0.1:" << httpPort
        << "\", gameHost = \"127.0.0.1\", gamePort = " << echo.Port() << ", lzma = \""
        << (root / "payload.lzma").string() << "\", lzmaSize = " << kPayloadSize << " }\n";
  }

  int out[2];
  if (pipe(out) != 0) return 2;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string secondsArg = std::to_string(seconds);
  // A cross build's emberhost runs under its emulator (EH_EMULATOR, a command prefix).
  std::vector<std::string> args;
  if (const char* emulator = std::getenv("EH_EMULATOR")) {
    std::istringstream words(emulator);
    for (std::string w; words >> w;) args.push_back(w);
  }
  args.insert(args.end(), {emberhost, "run", "--scripts", src.string(), "--data", data.string(),
                           "--strict", "--seconds", secondsArg});
  std::vector<char*> argvChild;
  for (auto& a : args) argvChild.push_back(a.data());
  argvChild.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, argvChild[0], &actions, nullptr, argvChild.data(), environ) != 0) {
    std::perror("bench_soak: emberhost");
    return 2;
  }
  close(out[1]);
  std::printf("soak: emberhost run for %.0f s (pid %d), samples after the first %.0f s count\n",
              seconds, pid, warmup);
  std::fflush(stdout);

  // The game's log: its samples are parsed, its errors shown as they come.
  const auto start = std::chrono::steady_clock::now();
  std::mutex mu;
  std::vector<InsideSample> inside;
  int errorLines = 0;
  std::thread reader([&] {
    FILE* f = fdopen(out[0], "r");
    char line[8192];
    const std::regex sampleRe(
        R"(soak sample t=([0-9.]+) heap_kib=([0-9.]+) handles=(\d+) longest_ms=([0-9.]+) frames=(\d+) answered=(\d+) echoes=(\d+))");
    while (std::fgets(line, sizeof line, f)) {
      std::cmatch m;
      std::lock_guard lock(mu);
      if (std::regex_search(line, m, sampleRe)) {
        inside.push_back({std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4]),
                          std::stol(m[5]), std::stol(m[6]), std::stol(m[7])});
      } else if (std::strncmp(line, "[E]", 3) == 0 || std::strstr(line, "traceback")) {
        ++errorLines;
        std::fputs(line, stdout);
      } else if (std::strncmp(line, "[W]", 3) == 0) {
        std::fputs(line, stdout);  // shown, not counted: a soak's warnings are worth a look
      }
    }
    std::fclose(f);
  });

  std::vector<OutsideSample> outside;
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    const double t =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (auto s = SampleProcess(pid, t)) outside.push_back(*s);
    if (t > seconds + 120) {  // a hung run: stop it rather than wait for ever
      kill(pid, SIGKILL);
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  reader.join();
  http.stop();
  httpThread.join();
  if (std::getenv("EH_SOAK_KEEP") == nullptr) fs::remove_all(root);

  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::printf(
      "soak: emberhost exited with %d after %zu outside and %zu inside samples, %d error lines\n",
      code, outside.size(), inside.size(), errorLines);
  if (!inside.empty()) {
    const auto& last = inside.back();
    std::printf("soak: the workload ran %ld frames, %ld web answers, %ld game-server echoes\n",
                last.frames, last.answered, last.echoes);
  }

  std::vector<double> ot, rss, fds, threads;
  for (auto& s : outside)
    if (s.t >= warmup && s.rssKib > 0) {
      ot.push_back(s.t);
      rss.push_back(s.rssKib / 1024);
      fds.push_back(s.fds);
      threads.push_back(s.threads);
    }
  std::vector<double> it, heap, handles;
  double longest = 0;
  for (auto& s : inside)
    if (s.t >= warmup) {
      it.push_back(s.t);
      heap.push_back(s.heapKib);
      handles.push_back(s.handles);
    }
  for (auto& s : inside) {
    if (s.t >= 10) longest = std::max(longest, s.longestMs);
    if (s.longestMs > 3 * kFrameBudgetMs)
      std::printf("soak: a frame of %.1f ms in the %d s before t=%.1f s%s\n", s.longestMs, 5, s.t,
                  s.t >= 10 ? "" : " (start-up)");
  }

  bool met = code == 0 && errorLines == 0;
  met &= PrintGrowth("resident memory", "MiB", ot, rss, 1);
  met &= PrintGrowth("Lua heap after a full collection", "KiB", it, heap, 1);
  met &= PrintGrowth("handles still reachable", "", it, handles, 1);
  met &= PrintCountGrowth("descriptors", fds);
  met &= PrintCountGrowth("threads", threads);
  // Frame times under an emulator are not the phone's: the figure alone, no goal.
  std::printf("%-34s %.2f ms, %.2f frame budgets%s\n", "longest frame after start-up", longest,
              longest / kFrameBudgetMs, eh::bench::kShowTargets ? " (goal <= 3)" : "");
  if (eh::bench::kShowTargets) met &= longest / kFrameBudgetMs <= 3;
  std::printf("soak: %s\n", met ? "every goal met" : "a goal was missed");
  return code == 0 ? 0 : 1;
}
