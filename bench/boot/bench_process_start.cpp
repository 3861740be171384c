// Whole-process start, measured from outside: `emberhost script` of an empty file against
// `lua5.4 -e ''`, and `emberhost run` of an empty package to its first frame (reported
// against the same baseline; it starts the simulated phone's Java VM, so it has no goal).
//
// Each round runs every command once, in turn, so load from elsewhere on the machine weighs
// on all of them alike; wall time is from spawn to exit, peak memory is the child's maximum
// resident set. Goals: the empty script at most 5x the baseline's wall time, at most 20 MiB.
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
#include <sstream>
#include <string>
#include <vector>

#include "bench/common/Targets.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Sample {
  double ms;
  double mib;
};

// Runs argv to its end; false when it cannot be started or does not exit with status 0.
bool RunOnce(const std::vector<std::string>& argv, Sample& out) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  int status = 0;
  rusage ru{};
  if (wait4(pid, &status, 0, &ru) != pid) return false;
  const auto t1 = std::chrono::steady_clock::now();
  out.ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
  out.mib = static_cast<double>(ru.ru_maxrss) / 1024.0;  // KiB on Linux
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Row {
  const char* name;
  std::vector<std::string> argv;
  std::vector<Sample> samples;
};

double Min(std::vector<double> v) {
  return *std::min_element(v.begin(), v.end());
}
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
std::vector<double> Field(const Row& r, double Sample::*f) {
  std::vector<double> v;
  for (auto& s : r.samples) v.push_back(s.*f);
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  // --host=PATH measures another build of the host (an older one, for a before and after).
  int rounds = 40;
  std::string host = EH_HOST_BINARY;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--rounds=", 0) == 0) rounds = std::max(1, std::atoi(a.c_str() + 9));
    if (a.rfind("--host=", 0) == 0) host = a.substr(7);
  }

  // The host with these arguments; a cross build's host runs under its emulator
  // (EH_EMULATOR, a command prefix).
  auto hostWith = [&](std::vector<std::string> args) {
    std::vector<std::string> command;
    if (const char* emulator = std::getenv("EH_EMULATOR")) {
      std::istringstream words(emulator);
      for (std::string w; words >> w;) command.push_back(w);
    }
    command.push_back(host);
    command.insert(command.end(), args.begin(), args.end());
    return command;
  };

  const fs::path dir = fs::temp_directory_path() / ("eh-bench-start-" + std::to_string(getpid()));
  fs::create_directories(dir / "src");
  fs::create_directories(dir / "pkg/assets");
  fs::create_directories(dir / "pkg/resources");
  fs::create_directories(dir / "data");
  std::ofstream(dir / "empty.lua") << "";
  std::ofstream(dir / "src/LuaMain.lua") << "";
  fs::create_directories(dir / "src/Hotfix");
  std::ofstream(dir / "src/Hotfix/LuaHotfixMain.lua") << "";
  Sample packed{};
  if (!RunOnce(
          hostWith({"pack", (dir / "src").string(), (dir / "pkg/assets/luacode.assetpk").string()}),
          packed)) {
    std::fprintf(stderr, "cannot pack the empty package with %s\n", host.c_str());
    return 1;
  }

  std::vector<Row> rows = {
      {"lua5.4 -e ''", {EH_LUA_BINARY, "-e", ""}, {}},
      {"emberhost script (empty file)", hostWith({"script", (dir / "empty.lua").string()}), {}},
      {"emberhost run (empty package, 1 frame)",
       hostWith({"run", "--package", (dir / "pkg").string(), "--data", (dir / "data").string(),
                 "--frames", "1"}),
       {}},
  };
  for (int i = 0; i < rounds + 2; ++i)
    for (auto& r : rows) {
      Sample s{};
      if (!RunOnce(r.argv, s)) {
        std::fprintf(stderr, "%s failed\n", r.name);
        return 1;
      }
      if (i >= 2) r.samples.push_back(s);  // the first rounds warm the page cache
    }
  fs::remove_all(dir);

  const Row& base = rows[0];
  const double baseMin = Min(Field(base, &Sample::ms)), baseMed = Median(Field(base, &Sample::ms));
  std::printf("%d rounds; wall ms min / median, peak MiB median\n", rounds);
  for (const auto& r : rows) {
    const auto ms = Field(r, &Sample::ms);
    const double mn = Min(ms), md = Median(ms), mib = Median(Field(r, &Sample::mib));
    std::printf("%-42s %7.2f / %7.2f ms  %6.1f MiB", r.name, mn, md, mib);
    if (&r != &base) std::printf("  ratio %.2f / %.2f", mn / baseMin, md / baseMed);
    if (&r == &rows[1] && eh::bench::kShowTargets)
      std::printf("  (target <= 5.00 wall, <= 20 MiB)");
    std::printf("\n");
  }
  return 0;
}
