// protobuf.c decode (wire -> Lua table) and encode (Lua table -> wire), called from C as a
// script would call them, on a log-in reply (~65 bytes) and a bag update (~440 bytes,
// repeated nested items). The baseline, measured in the same run on the same bytes, is
// libprotobuf's own dynamic-message parse and serialize. Prints the ratios at the end
// (below 1 means protobuf.c is faster).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <lua.hpp>

#include "script/pbc/protobuf_c.h"

namespace {

namespace gpb = google::protobuf;

// Both codecs work on the same wire bytes. A Lua chunk registers the descriptor set, builds two
// tables and encodes them, and Env keeps the results in fixed stack slots and copies the bytes
// into C++ strings. The libprotobuf side builds its messages from the same set and parses those
// strings. The benchmarks then loop over this shared state, the reporter gathers their times by
// name, and main prints the comparison once they have run.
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
return pb.decode, pb.encode, pb.encode("bench.LoginReply", login),
       pb.encode("bench.BagUpdate", bag)
)lua";

// Stack slots of the benchmark state.
enum Slot {
  // The order must match the pushes in Env: the chunk's four return values fill slots 1 to 4, then
  // the two type names and the two tables fill 5 to 8.
  kDecode = 1,
  kEncode,
  kLoginBytes,
  kBagBytes,
  kLoginType,
  kBagType,
  kLoginTable,
  kBagTable
};

struct Env {
  Env() {
    std::ifstream in(PBC_BENCH_SET, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    std::string set = s.str();

    L = luaL_newstate();
    luaL_openlibs(L);
    // Puts the module in package.loaded, where the chunk's require finds it. The copy left on the
    // stack is popped so that the chunk's results start at slot 1.
    luaL_requiref(L, "protobuf.c", luaopen_protobuf_c, 0);
    lua_pop(L, 1);
    if (luaL_loadstring(L, kSetup) != LUA_OK) std::abort();
    lua_pushlstring(L, set.data(), set.size());
    if (lua_pcall(L, 1, 4, 0) != LUA_OK) {
      std::fprintf(stderr, "setup: %s\n", lua_tostring(L, -1));
      std::abort();
    }
    lua_pushliteral(L, "bench.LoginReply");
    lua_pushliteral(L, "bench.BagUpdate");
    lua_getglobal(L, "login");
    lua_getglobal(L, "bag");
    // The length is passed explicitly because wire bytes can contain zeros, which would cut a C
    // string short.
    login.assign(lua_tostring(L, kLoginBytes), lua_rawlen(L, kLoginBytes));
    bag.assign(lua_tostring(L, kBagBytes), lua_rawlen(L, kBagBytes));

    gpb::FileDescriptorSet fds;
    if (!fds.ParseFromString(set)) std::abort();
    // BuildFile returns null when an import is not in the pool yet, so the set must list
    // dependencies before the files that use them.
    for (const auto& f : fds.file())
      if (!pool.BuildFile(f)) std::abort();
    loginMsg.reset(factory.GetPrototype(pool.FindMessageTypeByName("bench.LoginReply"))->New());
    bagMsg.reset(factory.GetPrototype(pool.FindMessageTypeByName("bench.BagUpdate"))->New());
    // Checks that libprotobuf accepts the bytes Lua produced, and fills the messages so that the
    // serialize benchmarks have content even when the parse ones are filtered out.
    if (!loginMsg->ParseFromString(login) || !bagMsg->ParseFromString(bag)) std::abort();
  }
  ~Env() {
    // Dynamic messages depend on their factory's type data, so they go before it.
    loginMsg.reset();
    bagMsg.reset();
    lua_close(L);
  }

  lua_State* L;
  std::string login, bag;
  gpb::DescriptorPool pool;
  // Declared after pool, so it is destroyed before the descriptors it uses.
  gpb::DynamicMessageFactory factory{&pool};
  std::unique_ptr<gpb::Message> loginMsg, bagMsg;
};

// Built on the first call; the benchmarks call it before their loops, which keeps setup out of the
// timings.
Env& env() {
  static Env e;
  return e;
}

// Calls the module function in slot fn with the type name and the input in slot arg.
void RunLuaCall(benchmark::State& state, bool big, int fn, int arg) {
  Env& e = env();
  lua_State* L = e.L;
  for (auto _ : state) {
    lua_pushvalue(L, fn);
    lua_pushvalue(L, big ? kBagType : kLoginType);
    lua_pushvalue(L, arg);
    // Consumes the function and both arguments and leaves one result; the pop below drops it, so
    // the fixed slots stay valid for the next pass. The call is unprotected: a Lua error here ends
    // the process.
    lua_call(L, 2, 1);
    lua_pop(L, 1);
  }
  // Counts wire size in both directions, so encode and decode rates are comparable.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t((big ? e.bag : e.login).size()));
}

void BM_LuaDecode(benchmark::State& state, bool big) {
  RunLuaCall(state, big, kDecode, big ? kBagBytes : kLoginBytes);
}

void BM_LuaEncode(benchmark::State& state, bool big) {
  RunLuaCall(state, big, kEncode, big ? kBagTable : kLoginTable);
}

void BM_DynamicParse(benchmark::State& state, bool big) {
  Env& e = env();
  gpb::Message& m = big ? *e.bagMsg : *e.loginMsg;
  const std::string& bytes = big ? e.bag : e.login;
  // Parsing clears the reused message first, so fields don't pile up between passes.
  for (auto _ : state) benchmark::DoNotOptimize(m.ParseFromString(bytes));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

void BM_DynamicSerialize(benchmark::State& state, bool big) {
  Env& e = env();
  gpb::Message& m = big ? *e.bagMsg : *e.loginMsg;
  std::string out;
  for (auto _ : state) {
    out.clear();
    benchmark::DoNotOptimize(m.SerializeToString(&out));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}

// The capture name becomes the suffix, as in "BM_LuaDecode/login"; print looks results up by
// exactly that string.
BENCHMARK_CAPTURE(BM_LuaDecode, login, false);
BENCHMARK_CAPTURE(BM_DynamicParse, login, false);
BENCHMARK_CAPTURE(BM_LuaDecode, bag, true);
BENCHMARK_CAPTURE(BM_DynamicParse, bag, true);
BENCHMARK_CAPTURE(BM_LuaEncode, login, false);
BENCHMARK_CAPTURE(BM_DynamicSerialize, login, false);
BENCHMARK_CAPTURE(BM_LuaEncode, bag, true);
BENCHMARK_CAPTURE(BM_DynamicSerialize, bag, true);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Aggregates and failed runs are left out. With repetitions, a later one overwrites the earlier
  // time under the same name.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs)
      if (!r.error_occurred && r.run_type == Run::RT_Iteration)
        ns_[r.benchmark_name()] = r.GetAdjustedRealTime();  // ns: the default time unit
  }
  void print() {
    Env& e = env();
    std::printf("\nprotobuf.c against libprotobuf dynamic messages (same bytes, same run):\n");
    for (const char* which : {"login", "bag"}) {
      size_t size = std::string(which) == "bag" ? e.bag.size() : e.login.size();
      double dec = ns("BM_LuaDecode/", which), parse = ns("BM_DynamicParse/", which);
      double enc = ns("BM_LuaEncode/", which), ser = ns("BM_DynamicSerialize/", which);
      // A benchmark that was filtered out or failed reads as 0, and one such gap drops both lines
      // for that message.
      if (dec <= 0 || parse <= 0 || enc <= 0 || ser <= 0) continue;
      // Times are in ns, so bytes / ns * 1e3 gives MB/s: 440 bytes in 2000 ns is 2 us and 220
      // MB/s; against a 1600 ns parse the ratio is 1.25.
      std::printf(
          "  %-5s %4zu B  decode %7.3f us (%6.1f MB/s)  dynamic parse %7.3f us  "
          "ratio %.2f\n",
          which, size, dec / 1e3, double(size) / dec * 1e3, parse / 1e3, dec / parse);
      std::printf(
          "  %-5s %4zu B  encode %7.3f us (%6.1f MB/s)  dynamic serialize %7.3f us  "
          "ratio %.2f\n",
          which, size, enc / 1e3, double(size) / enc * 1e3, ser / 1e3, enc / ser);
    }
  }

 private:
  double ns(const char* prefix, const char* which) {
    auto it = ns_.find(std::string(prefix) + which);
    return it == ns_.end() ? 0 : it->second;
  }
  std::map<std::string, double> ns_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize has removed the flags it knows, so what remains is an error.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print();
  benchmark::Shutdown();
  return 0;
}
