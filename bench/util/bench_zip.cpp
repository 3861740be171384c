// LZMA-alone decoding of a 20 MiB payload, file to file: ZipHelper::DecompressionFile
// against the `xz --format=lzma -dc` command on the same file, its output sent to a file
// in the same folder. Throughput ratio = xz's time / ours (target >= 0.97). Our side
// includes what the operation promises (a synced temporary file renamed over the target);
// xz only writes. Peak memory: what the decode adds to this process's resident set, and
// the whole xz process.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/common/Ratios.h"
#include "bench/common/Targets.h"
#include "util/ZipHelper.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr size_t kPayloadSize = 20u << 20;

struct Files {
  fs::path dir, plain, packed, ours, theirs;
  bool ready = false;
};

Files& TheFiles() {
  static Files f;
  return f;
}

// Game-data-like bytes: words, numbers and some noise; xz packs them about 2.4:1.
std::string MakePayload() {
  static const char* kWords[] = {"item", "quest", "level", "hero", "gold",
                                 "name", "\n",    "{",     "}",    ":"};
  std::mt19937 rng(12345);
  std::string s;
  s.reserve(kPayloadSize);
  while (s.size() < kPayloadSize) {
    s += kWords[rng() % 10];
    s += std::to_string(rng() % 100000);
    if (rng() % 8 == 0) s += static_cast<char>(rng());
  }
  s.resize(kPayloadSize);
  return s;
}

// Runs argv with stdout to outPath; answers the exit status, and the child's peak
// resident set in KiB through maxRssKb.
int Run(const char* const* argv, const fs::path& outPath, long* maxRssKb = nullptr) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  rusage ru{};
  if (::wait4(pid, &status, 0, &ru) != pid) return -1;
  if (maxRssKb) *maxRssKb = ru.ru_maxrss;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool Prepare() {
  Files& f = TheFiles();
  f.dir = fs::temp_directory_path() / ("eh_bench_zip_" + std::to_string(::getpid()));
  fs::create_directories(f.dir);
  f.plain = f.dir / "payload.bin";
  f.packed = f.dir / "payload.lzma";
  f.ours = f.dir / "ours.bin";
  f.theirs = f.dir / "xz.bin";
  std::ofstream(f.plain, std::ios::binary) << MakePayload();
  const char* pack[] = {"xz", "--format=lzma", "-6", "-c", f.plain.c_str(), nullptr};
  f.ready = Run(pack, f.packed) == 0;
  return f.ready;
}

void BM_ZipHelperDecompressionFile(benchmark::State& state) {
  const Files& f = TheFiles();
  for (auto _ : state)
    if (!eh::util::ZipHelper::DecompressionFile(f.packed.string(), f.ours.string()))
      state.SkipWithError("decode failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPayloadSize));
}

void BM_XzCommand(benchmark::State& state) {
  const Files& f = TheFiles();
  const char* argv[] = {"xz", "--format=lzma", "-dc", f.packed.c_str(), nullptr};
  for (auto _ : state)
    if (Run(argv, f.theirs) != 0) state.SkipWithError("xz failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPayloadSize));
}

BENCHMARK(BM_ZipHelperDecompressionFile)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_XzCommand)->UseRealTime()->MinTime(1.0);

// The headline ratio: both decodes in alternation, several rounds, the best of each: load
// from elsewhere on the machine then weighs on both sides alike and least.
struct Best {
  double oursNs = 0, xzNs = 0;
};
Best Interleaved(int rounds) {
  const Files& f = TheFiles();
  const char* argv[] = {"xz", "--format=lzma", "-dc", f.packed.c_str(), nullptr};
  std::vector<double> ours, xz;
  auto time = [](auto&& fn) {
    auto t0 = std::chrono::steady_clock::now();
    bool ok = fn();
    return ok ? std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0)
                    .count()
              : -1.0;
  };
  for (int i = 0; i < rounds; ++i) {
    ours.push_back(time([&] {
      return eh::util::ZipHelper::DecompressionFile(f.packed.string(), f.ours.string());
    }));
    xz.push_back(time([&] { return Run(argv, f.theirs) == 0; }));
  }
  auto best = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.front() < 0 ? 0.0 : v.front();
  };
  return {best(ours), best(xz)};
}

long StatusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + key.size(), nullptr, 10);
  return -1;
}

// Measured before the timed runs: memory they freed may stay resident in the heap and
// would hide the decode's own.
std::string MeasureMemory() {
  const Files& f = TheFiles();
  // Resets this process's peak resident set to the current one, so the peak below is the
  // decode's own.
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = StatusKb("VmRSS");
  const bool ok = eh::util::ZipHelper::DecompressionFile(f.packed.string(), f.ours.string());
  const long peak = StatusKb("VmHWM");
  long xzKb = -1;
  const char* argv[] = {"xz", "--format=lzma", "-dc", f.packed.c_str(), nullptr};
  Run(argv, f.theirs, &xzKb);
  if (!ok || before < 0 || peak < 0 || xzKb < 0) return "peak memory: not measured";
  char line[200];
  std::snprintf(
      line, sizeof line,
      "peak memory: DecompressionFile adds %.1f MiB to this process's resident set; the whole xz "
      "process peaks at %.1f MiB",
      static_cast<double>(peak - before) / 1024.0, static_cast<double>(xzKb) / 1024.0);
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!Prepare()) {
    std::printf("LZMA decode: not measured (the xz command is missing or failed)\n");
    return 0;
  }
  const std::string memory = MeasureMemory();
  eh::bench::Ratios ratios;
  benchmark::RunSpecifiedBenchmarks(&ratios);
  constexpr int kRounds = 9;
  const Best m = Interleaved(kRounds);
  const double ours = m.oursNs, xz = m.xzNs;
  const Files& f = TheFiles();
  const bool same = fs::exists(f.ours) && fs::exists(f.theirs) &&
                    fs::file_size(f.ours) == kPayloadSize &&
                    fs::file_size(f.theirs) == kPayloadSize;
  if (ours > 0 && xz > 0 && same) {
    const double mb = static_cast<double>(kPayloadSize) / (1 << 20);
    std::printf(
        "LZMA decode of a 20 MiB payload (%.1f MiB packed), file to file: ZipHelper %.0f MiB/s, "
        "xz --format=lzma -dc %.0f MiB/s (best of %d alternating rounds), throughput ratio %.3f"
        "%s\n",
        static_cast<double>(fs::file_size(f.packed)) / (1 << 20), mb / (ours * 1e-9),
        mb / (xz * 1e-9), kRounds, xz / ours, eh::bench::kShowTargets ? " (target >= 0.97)" : "");
  } else {
    std::printf("LZMA decode: not measured\n");
  }
  std::printf("%s\n", memory.c_str());
  std::error_code ec;
  fs::remove_all(f.dir, ec);
  benchmark::Shutdown();
  return 0;
}
