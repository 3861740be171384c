// Drives a fuzz target's entry without libFuzzer, for compilers that have none (the g++
// presets): every seed as it is, every prefix of it, and the seed with one byte changed
// at each position (0x00, 0xFF, the low bit flipped). Cheap, deterministic, and under the
// asan preset the sanitizers watch every run. A target reports a fault by aborting or
// crashing; the input being run is printed first.
//
//   fuzz_x_seeds DIR_OR_FILE...
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);
// Present when a sanitizer runtime is linked in; it then owns the fault signals.
extern "C" __attribute__((weak)) void __sanitizer_set_death_callback(void (*callback)());

namespace {

namespace fs = std::filesystem;

// Seeds longer than this get changes at a stride, so one large seed stays quick.
constexpr size_t kMaxChangedPositions = 1024;

// What is running, for the fault handler (written before each input, read only there).
char g_current[512];

void SayWhatRan() {
  const char head[] = "fuzz replay: fault while running ";
  ssize_t ignored = ::write(2, head, sizeof head - 1);
  ignored = ::write(2, g_current, std::strlen(g_current));
  ignored = ::write(2, "\n", 1);
  (void)ignored;
}

void OnFault(int sig) {
  SayWhatRan();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void Run(const std::string& bytes, const std::string& seed, const char* what, size_t at) {
  std::snprintf(g_current, sizeof g_current, "%s: %s %zu", seed.c_str(), what, at);
  // A fresh copy of exactly the input's size, so reads past its end are seen by ASan.
  std::vector<uint8_t> copy(bytes.begin(), bytes.end());
  LLVMFuzzerTestOneInput(copy.empty() ? nullptr : copy.data(), copy.size());
}

size_t Replay(const std::string& seed, const std::string& bytes) {
  size_t runs = 0;
  Run(bytes, seed, "as it is, size", bytes.size());
  ++runs;
  for (size_t n = 0; n < bytes.size(); ++n, ++runs)
    Run(bytes.substr(0, n), seed, "prefix of size", n);
  const size_t stride = bytes.size() / kMaxChangedPositions + 1;
  for (size_t i = 0; i < bytes.size(); i += stride) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    for (const unsigned char v : {0x00u, 0xFFu, b ^ 0x01u}) {
      if (v == b) continue;
      std::string changed = bytes;
      changed[i] = static_cast<char>(v);
      Run(changed, seed, "one byte changed at", i);
      ++runs;
    }
  }
  return runs;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DIR_OR_FILE...\n", argv[0]);
    return 2;
  }
  std::signal(SIGABRT, OnFault);  // a target's own check failed
  if (__sanitizer_set_death_callback)
    __sanitizer_set_death_callback(SayWhatRan);
  else
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) std::signal(sig, OnFault);
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);

  std::vector<fs::path> seeds;
  for (int i = 1; i < argc; ++i) {
    const fs::path p = argv[i];
    if (fs::is_directory(p)) {
      for (const auto& e : fs::directory_iterator(p))
        if (e.is_regular_file()) seeds.push_back(e.path());
    } else if (fs::is_regular_file(p)) {
      seeds.push_back(p);
    } else {
      std::fprintf(stderr, "fuzz replay: %s is neither a file nor a folder\n", argv[i]);
      return 2;
    }
  }
  if (seeds.empty()) {
    std::fprintf(stderr, "fuzz replay: no seeds found\n");
    return 2;
  }
  std::sort(seeds.begin(), seeds.end());

  size_t runs = 0;
  for (const auto& p : seeds) {
    std::ifstream in(p, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!in && !in.eof()) {
      std::fprintf(stderr, "fuzz replay: cannot read %s\n", p.c_str());
      return 2;
    }
    runs += Replay(p.filename().string(), bytes);
  }
  std::printf("fuzz replay: %zu inputs from %zu seeds, no fault\n", runs, seeds.size());
  return 0;
}
