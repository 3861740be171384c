// protobuf.c decode (wire -> Lua table) and encode (Lua table -> wire), called from C as a
// script would call them, on the messages of bench.proto: a log-in reply (~65 bytes), a
// bag update (~440 bytes, repeated nested items), a world snapshot (~64 KB), a page of
// leaderboard records, and long lists of int64s, doubles and byte strings. The baseline,
// measured in the same run on the same bytes, is libprotobuf's own dynamic-message parse
// and serialize. Repetitions are interleaved at random, so that load from other processes
// falls on both sides alike; the ratios at the end are protobuf.c's time over the
// baseline's, from the fastest and from the median repetition, beside the goal.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <lua.hpp>

#include "script/pbc/protobuf_c.h"

namespace {

namespace gpb = google::protobuf;

// protobuf.c should take at most this share of the baseline's time on every row.
constexpr double kGoal = 0.50;

struct Row {
  const char* name;
  const char* type;
  const char* global;  // the Lua table built by kSetup
};

const Row kRows[] = {
    {"login", "bench.LoginReply", "login"},    {"bag", "bench.BagUpdate", "bag"},
    {"world", "bench.WorldSnapshot", "world"}, {"records", "bench.RecordPage", "records"},
    {"int64s", "bench.Int64List", "int64s"},   {"doubles", "bench.DoubleList", "doubles"},
    {"bytes", "bench.BytesList", "blobs"},
};
constexpr int kRowCount = int(sizeof kRows / sizeof kRows[0]);

constexpr const char* kSetup = R"lua(
local pb = require "protobuf.c"
pb.register(...)
login = {
  code = 1, user_id = 100023456789, nickname = "ember_knight",
  token = "9f86d081884c7d659a2feaa0", level = 37, server_time = 1718000000123,
  first_login = true, unlocked = {1, 2, 5, 9},
}
local items = {}
for i = 1, 26 do
  items[i] = {id = 10000 + i, count = i * 7, expire_at = 1718000000 + i * 3600, slot = i,
              locked = i % 3 == 0}
end
bag = {bag_id = 3, items = items, version = 987654, reason = "quest_reward"}

local states = {"IDLE", "MOVING", "FIGHTING", "DEAD"}
local entities = {}
for i = 1, 1100 do
  local buffs = {}
  for k = 1, i % 6 do buffs[k] = 1000 + k * 17 + i end
  entities[i] = {
    id = 50000 + i, name = "npc_" .. i .. "_guard",
    pos = {x = i * 1.25, y = -i * 0.5, z = 3.75},
    velocity = i % 4 == 0 and {x = 0.5, y = 0.0, z = -1.5} or nil,
    hp = 900 + i % 77, max_hp = 1000, state = states[i % 4 + 1], buffs = buffs,
    owner = i % 3 == 0 and 100023456789 + i or 0, hostile = i % 5 == 0,
  }
end
local terrain = {}
for i = 1, 2048 do terrain[i] = string.char((i * 37) % 256) end
world = {tick = 1718000000123, entities = entities, terrain = table.concat(terrain),
         counters = {players = 12, npcs = 1100, chests = 48, portals = 3}}

local rows = {}
for i = 1, 100 do
  rows[i] = {player_id = 100023456789 + i * 7919, name = "player_" .. i, rank = i,
             score = 9876543210 - i * 12345, win_rate = 0.5 + i / 1000, guild_id = 300 + i % 9,
             delta = (i % 7) - 3, online = i % 2 == 0, updated = 1718000000 + i}
end
records = {page = 2, rows = rows}

local ints, reals, strs = {}, {}, {}
for i = 1, 1000 do
  ints[i] = 100023456789 * i - 3
  reals[i] = i * 0.1 + 1 / i
end
for i = 1, 200 do strs[i] = string.rep(string.char(65 + i % 26), 16 + i % 48) end
int64s = {values = ints}
doubles = {values = reals}
blobs = {values = strs}
return pb.decode, pb.encode
)lua";

// Stack slots of the benchmark state; each row then has three: type name, table, bytes.
enum Slot { kDecode = 1, kEncode, kRowSlots };
int typeSlot(int row) {
  return kRowSlots + 3 * row;
}
int tableSlot(int row) {
  return kRowSlots + 3 * row + 1;
}
int bytesSlot(int row) {
  return kRowSlots + 3 * row + 2;
}

struct Env {
  Env() {
    std::ifstream in(PBC_BENCH_SET, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    std::string set = s.str();

    L = luaL_newstate();
    luaL_openlibs(L);
    luaL_requiref(L, "protobuf.c", luaopen_protobuf_c, 0);
    lua_pop(L, 1);
    if (luaL_loadstring(L, kSetup) != LUA_OK) std::abort();
    lua_pushlstring(L, set.data(), set.size());
    if (lua_pcall(L, 1, 2, 0) != LUA_OK) {
      std::fprintf(stderr, "setup: %s\n", lua_tostring(L, -1));
      std::abort();
    }

    gpb::FileDescriptorSet fds;
    if (!fds.ParseFromString(set)) std::abort();
    for (const auto& f : fds.file())
      if (!pool.BuildFile(f)) std::abort();

    for (const Row& r : kRows) {
      lua_pushstring(L, r.type);
      lua_getglobal(L, r.global);
      lua_pushvalue(L, kEncode);
      lua_pushstring(L, r.type);
      lua_pushvalue(L, -3);
      if (lua_pcall(L, 2, 1, 0) != LUA_OK) {
        std::fprintf(stderr, "encode %s: %s\n", r.name, lua_tostring(L, -1));
        std::abort();
      }
      bytes.emplace_back(lua_tostring(L, -1), lua_rawlen(L, -1));
      msgs.emplace_back(factory.GetPrototype(pool.FindMessageTypeByName(r.type))->New());
      if (!msgs.back()->ParseFromString(bytes.back())) std::abort();
    }
  }
  ~Env() {
    msgs.clear();
    lua_close(L);
  }

  lua_State* L;
  std::vector<std::string> bytes;
  gpb::DescriptorPool pool;
  gpb::DynamicMessageFactory factory{&pool};
  std::vector<std::unique_ptr<gpb::Message>> msgs;
};

// Built on the first call; the benchmarks call it before their loops, which keeps setup out of the
// timings.
Env& env() {
  static Env e;
  return e;
}

// Calls the module function in slot fn with the row's type name and the input in slot arg.
void RunLuaCall(benchmark::State& state, int row, int fn, int arg) {
  Env& e = env();
  lua_State* L = e.L;
  for (auto _ : state) {
    lua_pushvalue(L, fn);
    lua_pushvalue(L, typeSlot(row));
    lua_pushvalue(L, arg);
    lua_call(L, 2, 1);
    lua_pop(L, 1);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(e.bytes[size_t(row)].size()));
}

void BM_LuaDecode(benchmark::State& state, int row) {
  RunLuaCall(state, row, kDecode, bytesSlot(row));
}

void BM_LuaEncode(benchmark::State& state, int row) {
  RunLuaCall(state, row, kEncode, tableSlot(row));
}

void BM_DynamicParse(benchmark::State& state, int row) {
  Env& e = env();
  gpb::Message& m = *e.msgs[size_t(row)];
  const std::string& bytes = e.bytes[size_t(row)];
  for (auto _ : state) benchmark::DoNotOptimize(m.ParseFromString(bytes));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

void BM_DynamicSerialize(benchmark::State& state, int row) {
  Env& e = env();
  gpb::Message& m = *e.msgs[size_t(row)];
  std::string out;
  for (auto _ : state) {
    out.clear();
    benchmark::DoNotOptimize(m.SerializeToString(&out));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}

double minOf(const std::vector<double>& v) {
  return *std::min_element(v.begin(), v.end());
}

// Keeps each benchmark's per-repetition time (ns) and its min and median aggregates.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      Times& t = ns_[r.run_name.str()];
      if (r.run_type == Run::RT_Iteration)
        t.each.push_back(r.GetAdjustedRealTime());  // ns: the default time unit
      else if (r.aggregate_name == "min")
        t.min = r.GetAdjustedRealTime();
      else if (r.aggregate_name == "median")
        t.median = r.GetAdjustedRealTime();
    }
  }

  void print() {
    Env& e = env();
    std::printf(
        "\nprotobuf.c against libprotobuf dynamic messages (same bytes, same run); ratio = "
        "protobuf.c time / libprotobuf time, min / median of the repetitions:\n");
    std::printf("  %-8s %7s  %-6s  %19s  %19s  %13s  %s\n", "message", "bytes", "", "protobuf.c us",
                "libprotobuf us", "ratio", "goal");
    for (int row = 0; row < kRowCount; ++row) {
      for (int encode = 0; encode < 2; ++encode) {
        Times ours = get((encode ? "encode/" : "decode/") + std::string(kRows[row].name));
        Times peer =
            get((encode ? "encode/" : "decode/") + std::string(kRows[row].name) + "/libprotobuf");
        if (ours.min <= 0 || peer.min <= 0) continue;
        double rmin = ours.min / peer.min, rmed = ours.median / peer.median;
        std::printf("  %-8s %7zu  %-6s  %8.3f / %8.3f  %8.3f / %8.3f  %5.2f / %5.2f  <= %.2f%s\n",
                    kRows[row].name, e.bytes[size_t(row)].size(), encode ? "encode" : "decode",
                    ours.min / 1e3, ours.median / 1e3, peer.min / 1e3, peer.median / 1e3, rmin,
                    rmed, kGoal, rmed <= kGoal ? "" : "  (not met)");
      }
    }
  }

 private:
  struct Times {
    std::vector<double> each;
    double min = 0, median = 0;
  };

  // Without repetitions there are no aggregates: the single run is both.
  Times get(const std::string& name) {
    auto it = ns_.find(name);
    if (it == ns_.end()) return {};
    Times t = it->second;
    if (t.min <= 0 && !t.each.empty()) t.min = minOf(t.each);
    if (t.median <= 0) t.median = t.min;
    return t;
  }
  std::map<std::string, Times> ns_;
};

}  // namespace

int main(int argc, char** argv) {
  // Interleaved repetitions by default; flags given on the command line come later and win.
  std::vector<char*> args{argv[0]};
  std::string reps = "--benchmark_repetitions=7";
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  std::string aggregates = "--benchmark_display_aggregates_only=true";
  args.insert(args.end(), {reps.data(), interleave.data(), aggregates.data()});
  args.insert(args.end(), argv + 1, argv + argc);
  int n = int(args.size());
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;

  for (int row = 0; row < kRowCount; ++row) {
    std::string name = kRows[row].name;
    for (auto* b : {benchmark::RegisterBenchmark(("decode/" + name).c_str(), BM_LuaDecode, row),
                    benchmark::RegisterBenchmark(("decode/" + name + "/libprotobuf").c_str(),
                                                 BM_DynamicParse, row),
                    benchmark::RegisterBenchmark(("encode/" + name).c_str(), BM_LuaEncode, row),
                    benchmark::RegisterBenchmark(("encode/" + name + "/libprotobuf").c_str(),
                                                 BM_DynamicSerialize, row)})
      b->ComputeStatistics("min", minOf);
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print();
  benchmark::Shutdown();
  return 0;
}
