// Start-up of a large script package, and what checking its signature costs.
//
// Two packages of 3,000 modules and a main script that requires them all, packed by the
// real packer into signed archives, once as source and once as precompiled chunks
// (`emberhost pack --sign KEY [--bytecode]`), the package naming the key:
// template-made modules (about 8 KB each, 24 MB, packing about 8:1, near the package
// start-up was first measured with), and varied code (about 5 KB each, packing 4.6:1).
//
// 1. Start-up: the main environment's whole start (archive load and signature check on
//    the loader thread, the environment, every require through the archive loader, the
//    main chunk) from precompiled chunks, against the same package as source. The main
//    environment's verified archive is inflated ahead on the loader thread and a few
//    spare cores, inside the measured time, for both.
//    Target for the template-made package: at most 0.3.
// 2. Verification: opening the signed archive with its signature checked and reading
//    every entry, against opening and reading the same archive unchecked. Target: at
//    most 1.05. The check reads each entry's stored bytes once and hashes them with
//    SHA-256 (about 2 GB/s here); a verified archive's entries then inflate from those
//    bytes without going through libzip again and without a CRC pass (the digest fixes
//    what they inflate to), which pays for most or all of the hashing. So the ratio no
//    longer shows the check's own cost: the line after it does, from opening alone,
//    checked against unchecked, beside its share of a start-up.
// The ratios come from both sides run in alternation, several rounds, the best of each,
// so load from elsewhere on the machine weighs on both alike.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/Bindings.h"
#include "bench/common/Ratios.h"
#include "bench/common/Targets.h"
#include "boot/MainValue.h"
#include "engine/ArchiveSignature.h"
#include "engine/AssetArchive.h"
#include "engine/Engine.h"
#include "engine/Object.h"
#include "script/LuaMain.h"
#include "script/ScriptPacker.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kModules = 3000;

struct Package {
  fs::path root;  // holds assets/ and resources/
  fs::path archive() const { return root / "assets" / "luacode.assetpk"; }
};

// One kind of package, packed as source and as precompiled chunks.
struct Kind {
  const char* name;
  std::string (*make)(int, std::mt19937&);
  Package source, precompiled;
  size_t sourceBytes = 0;
};

std::string MakeTemplateModule(int n, std::mt19937& rng);
std::string MakeVariedModule(int n, std::mt19937& rng);

struct Setup {
  fs::path dir;
  Kind kinds[2] = {{"template-made", &MakeTemplateModule, {}, {}},
                   {"varied", &MakeVariedModule, {}, {}}};
  std::shared_ptr<const eh::engine::ArchivePublicKey> key;
  ~Setup() {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

Setup& TheSetup() {
  static Setup s;
  return s;
}

// Template-made modules, as a game's UI panels and data tables often are: the same
// shape with other names and a few other numbers, about 8 KB each, packing about 11:1,
// near the package of 24 MB of source and 1.7 MB packed that start-up was first
// measured with.
std::string MakeTemplateModule(int n, std::mt19937& rng) {
  const std::string cls = "UIPanel" + std::to_string(n);
  std::string s = "local " + cls + " = {}\n" + cls + ".__index = " + cls + "\n\n";
  s += "function " + cls + ".New(parent)\n  local self = setmetatable({}, " + cls + ")\n";
  for (int i = 0; i < 16; ++i) s += "  self.widget" + std::to_string(i) + " = nil\n";
  s += "  self.parent = parent\n  return self\nend\n\n";
  for (int i = 0; i < 32; ++i)
    s += "function " + cls + ":OnClick" + std::to_string(i) + "()\n  local w = self.widget" +
         std::to_string(i % 16) +
         "\n  if not w then return false end\n  w.count = (w.count or 0) + 1\n  return w.count > " +
         std::to_string(rng() % 4) + "\nend\n\n";
  s += cls + ".rows = {\n";
  for (int i = 0; i < 64; ++i)
    s += "  { id = " + std::to_string(i + 1) + ", level = " + std::to_string(i / 4 + 1) +
         ", kind = \"item\" },\n";
  s += "}\n\nreturn " + cls + "\n";
  return s;
}

// About 5 KB of varied code: a data table of random values, functions with loops and
// branches, string work. It packs only about 4.6:1, so hashing what is stored weighs
// three times as much against inflating it as in the template-made package.
std::string MakeVariedModule(int n, std::mt19937& rng) {
  std::string s = "local M = {}\nM.name = \"Module" + std::to_string(n) + "\"\nM.items = {\n";
  for (int i = 0; i < 24; ++i)
    s += "  { id = " + std::to_string(rng() % 100000) + ", name = \"item_" +
         std::to_string(rng() % 5000) + "\", cost = " + std::to_string(rng() % 900) +
         ", tags = { \"t" + std::to_string(rng() % 40) + "\", \"t" + std::to_string(rng() % 40) +
         "\" } },\n";
  s += "}\n";
  for (int f = 0; f < 12; ++f) {
    const std::string k = std::to_string(rng() % 97 + 1);
    s += "function M.f" + std::to_string(f) +
         "(a, b)\n"
         "  local total = 0\n"
         "  for i = 1, a do\n"
         "    if i % " +
         k +
         " == 0 then total = total + i * b else total = total - b end\n"
         "  end\n"
         "  local label = string.format(\"%s:%d\", M.name, total)\n"
         "  return total > " +
         std::to_string(rng() % 1000) +
         " and label or #label\n"
         "end\n";
  }
  s += "function M.find(id)\n  for _, it in ipairs(M.items) do\n    if it.id == id then return it "
       "end\n"
       "  end\n  return nil\nend\nreturn M\n";
  return s;
}

void Prepare() {
  Setup& s = TheSetup();
  std::random_device rd;
  s.dir = fs::temp_directory_path() / ("eh_bench_start_" + std::to_string(rd()));
  auto signer = eh::engine::ArchiveSigningKey::Generate();
  s.key = eh::engine::ArchivePublicKey::FromPem(signer.PublicPem());
  for (Kind& k : s.kinds) {
    const fs::path src = s.dir / k.name / "src";
    fs::create_directories(src / "Game");
    std::mt19937 rng(2024);
    for (int i = 1; i <= kModules; ++i) {
      const std::string code = k.make(i, rng);
      k.sourceBytes += code.size();
      std::ofstream(src / "Game" / ("Module" + std::to_string(i) + ".lua")) << code;
    }
    std::ofstream(src / "LuaMain.lua")
        << "for i = 1, " << kModules << " do require('Game.Module' .. i) end\nMainValue = {}\n";
    k.source.root = s.dir / k.name / "source";
    k.precompiled.root = s.dir / k.name / "precompiled";
    for (Package* p : {&k.source, &k.precompiled}) {
      fs::create_directories(p->root / "resources");
      std::ofstream(p->root / "resources" / "scriptkey.pub") << signer.PublicPem();
      std::ofstream(p->root / "resources" / "packageid.txt") << "bench.script.start\n";
      eh::script::PackOptions options;
      options.signer = &signer;
      options.bytecode = p == &k.precompiled;
      eh::script::PackScripts(src, p->archive(), options);
    }
  }
}

struct Host : eh::engine::Component {
  EH_COMPONENT(Host)
};

// One start of the main environment over the package, in a fresh engine; answers the
// nanoseconds from creating the environment to the end of its start routine, or -1.
double StartOnce(const Package& p) {
  eh::engine::EngineConfig cfg;
  cfg.persistentDataDir = p.root / "data";
  cfg.packagedAssetsDir = p.root / "assets";
  cfg.resourcesDir = p.root / "resources";
  eh::engine::Engine engine(cfg);
  auto& host = engine.CreateSceneObject("host").AddComponent<Host>();
  bool started = false;
  eh::script::LuaMain m(eh::boot::MainValue::Paths());
  const auto t0 = Clock::now();
  host.StartRoutine(m.InitLuaEnv(
      nullptr, [&](std::shared_ptr<eh::script::LuaMainValue> v) { started = v != nullptr; }));
  // Stepped without pause: the archive loads on a worker thread meanwhile.
  for (long i = 0; i < 100000000 && !started; ++i) engine.Step(0);
  const double ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
  m.Dispose();  // not part of the start
  return started ? ns : -1.0;
}

// Opens the archive and reads every entry; answers the nanoseconds, or -1.
double ReadOnce(const Package& p, bool verify) {
  const auto t0 = Clock::now();
  std::string error;
  eh::engine::ArchiveCheck check;
  if (verify) check = {TheSetup().key, true};
  auto a = eh::engine::AssetArchive::FromFile(p.archive(), &error, check);
  if (!a || a->SignatureVerified() != verify) return -1.0;
  size_t bytes = 0;
  for (const auto& name : a->AssetNames()) {
    auto text = a->LoadText(name);
    if (!text) return -1.0;
    bytes += text->size();
  }
  benchmark::DoNotOptimize(bytes);
  return std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
}

// Opens the archive only; answers the nanoseconds, or -1.
double OpenOnce(const Package& p, bool verify) {
  const auto t0 = Clock::now();
  eh::engine::ArchiveCheck check;
  if (verify) check = {TheSetup().key, true};
  auto a = eh::engine::AssetArchive::FromFile(p.archive(), nullptr, check);
  if (!a || a->SignatureVerified() != verify) return -1.0;
  return std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
}

const Kind& Template() {
  return TheSetup().kinds[0];
}

void BM_StartFromSource(benchmark::State& state) {
  for (auto _ : state)
    if (StartOnce(Template().source) < 0) state.SkipWithError("the start failed");
}
void BM_StartFromPrecompiled(benchmark::State& state) {
  for (auto _ : state)
    if (StartOnce(Template().precompiled) < 0) state.SkipWithError("the start failed");
}
void BM_ReadUnverified(benchmark::State& state) {
  for (auto _ : state)
    if (ReadOnce(Template().source, false) < 0) state.SkipWithError("the read failed");
}
void BM_ReadVerified(benchmark::State& state) {
  for (auto _ : state)
    if (ReadOnce(Template().source, true) < 0) state.SkipWithError("the read failed");
}
BENCHMARK(BM_StartFromSource)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StartFromPrecompiled)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadUnverified)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadVerified)->Unit(benchmark::kMillisecond)->UseRealTime();

// Best of `rounds` alternating runs of a and b; 0 for a side that failed.
std::pair<double, double> Interleaved(int rounds, const std::function<double()>& a,
                                      const std::function<double()>& b) {
  std::vector<double> as, bs;
  for (int i = 0; i < rounds; ++i) {
    as.push_back(a());
    bs.push_back(b());
  }
  auto best = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.front() < 0 ? 0.0 : v.front();
  };
  return {best(as), best(bs)};
}

void PrintRatio(const std::string& what, std::pair<double, double> m, int rounds, double target) {
  if (m.first <= 0 || m.second <= 0) {
    std::printf("%s: not measured\n", what.c_str());
    return;
  }
  std::printf("%s: %.1f ms vs %.1f ms (best of %d alternating rounds), ratio %.3f", what.c_str(),
              m.first / 1e6, m.second / 1e6, rounds, m.first / m.second);
  if (target > 0 && eh::bench::kShowTargets) std::printf(" (target <= %.2f)", target);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  setenv("TZ", ":/etc/localtime", 0);  // as the emberhost executable starts
  eh::app::RegisterBindings();
  try {
    Prepare();
  } catch (const std::exception& e) {
    std::printf("script start-up: not measured (%s)\n", e.what());
    return 0;
  }
  const Setup& s = TheSetup();
  for (const Kind& k : s.kinds)
    std::printf(
        "%s package: %d modules, %.1f MB of source; archives %.2f MB as source, %.2f MB "
        "precompiled\n",
        k.name, kModules, static_cast<double>(k.sourceBytes) / 1e6,
        static_cast<double>(fs::file_size(k.source.archive())) / 1e6,
        static_cast<double>(fs::file_size(k.precompiled.archive())) / 1e6);
  eh::bench::Ratios ratios;
  benchmark::RunSpecifiedBenchmarks(&ratios);

  // The start-up target is for the template-made package; the varied one is shown beside it.
  constexpr int kStartRounds = 7, kReadRounds = 15;
  for (const Kind& k : s.kinds) {
    const bool headline = &k == &s.kinds[0];
    const auto start = Interleaved(
        kStartRounds, [&] { return StartOnce(k.precompiled); },
        [&] { return StartOnce(k.source); });
    PrintRatio(
        std::string("start-up of the 3,000-module ") + k.name + " package, precompiled vs source",
        start, kStartRounds, headline ? 0.3 : 0);
    for (const Package* p : {&k.source, &k.precompiled}) {
      const auto read = Interleaved(
          kReadRounds, [&] { return ReadOnce(*p, true); }, [&] { return ReadOnce(*p, false); });
      PrintRatio(std::string("reading every entry of the signed ") + k.name +
                     (p == &k.source ? " source" : " precompiled") +
                     " archive, checked vs unchecked",
                 read, kReadRounds, 1.05);
      const auto open = Interleaved(
          kReadRounds, [&] { return OpenOnce(*p, true); }, [&] { return OpenOnce(*p, false); });
      const double startUp = p == &k.source ? start.second : start.first;
      if (open.first > 0 && open.second > 0 && startUp > 0)
        std::printf(
            "  opening alone, checked vs unchecked: %.1f ms vs %.1f ms: the check takes %.1f ms, "
            "%.1f%% of this archive's start-up\n",
            open.first / 1e6, open.second / 1e6, (open.first - open.second) / 1e6,
            100 * (open.first - open.second) / startUp);
    }
  }
  return 0;
}
