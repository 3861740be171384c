// The binding against the same operations written directly on the Lua C API, in one run.
// Each pair runs the same Lua loop (or C++ loop) over a bound and a hand-written version;
// the table at the end gives bound / direct per pair, from the fastest of several
// interleaved repetitions of each.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <lua.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/Targets.h"
#include "script/lua/Lua.h"

namespace {

using eh::script::BindClass;
using eh::script::LuaEnv;
using eh::script::LuaFunction;

constexpr int kLoop = 1000;
int64_t g_sink = 0;

// ---- direct versions

int RawZero(lua_State*) {
  ++g_sink;
  return 0;
}
int RawOne(lua_State* L) {
  g_sink += luaL_checkinteger(L, 1);
  return 0;
}
void PtrZero() {
  ++g_sink;
}
int RawThree(lua_State* L) {
  lua_Integer s = luaL_checkinteger(L, 1) + luaL_checkinteger(L, 2) + luaL_checkinteger(L, 3);
  lua_pushinteger(L, s);
  return 1;
}

struct Counter : std::enable_shared_from_this<Counter> {
  int64_t value = 0;
  void Add(int64_t n) { value += n; }
  int64_t Value() const { return value; }
  void SetValue(int64_t v) { value = v; }
};
struct Plain : std::enable_shared_from_this<Plain> {
  int64_t value = 0;
  void Add(int64_t n) { value += n; }
};

// A hand-written class with a method and a property: the usual __index function that
// looks in the methods table first, then at the property names.
Counter* RawSelf(lua_State* L) {
  return *static_cast<Counter**>(luaL_checkudata(L, 1, "RawCounter"));
}
int RawAdd(lua_State* L) {
  RawSelf(L)->Add(luaL_checkinteger(L, 2));
  return 0;
}
int RawIndex(lua_State* L) {
  lua_pushvalue(L, 2);
  if (lua_rawget(L, lua_upvalueindex(1)) != LUA_TNIL) return 1;
  const char* k = lua_tostring(L, 2);
  if (k && std::strcmp(k, "Value") == 0) {
    lua_pushinteger(L, RawSelf(L)->Value());
    return 1;
  }
  return 0;
}
int RawNewIndex(lua_State* L) {
  const char* k = lua_tostring(L, 2);
  if (k && std::strcmp(k, "Value") == 0) {
    RawSelf(L)->SetValue(luaL_checkinteger(L, 3));
    return 0;
  }
  return luaL_error(L, "no member");
}
// The methods-only form: __index is the methods table itself.
int RawPlainAdd(lua_State* L) {
  (*static_cast<Plain**>(luaL_checkudata(L, 1, "RawPlain")))->Add(luaL_checkinteger(L, 2));
  return 0;
}

// The class of the side-by-side comparison with other bindings, bound once by the
// textbook C API way and once by ours: a method, a constructor, a string result, a
// number property, a static function of three numbers, and static functions taking a
// script callback and calling it once.
struct Sprite : std::enable_shared_from_this<Sprite> {
  double x = 0;
  std::string name = "sprite";
  void Move(double dx) { x += dx; }
  const std::string& Name() const { return name; }
  double X() const { return x; }
  void SetX(double v) { x = v; }
  static double Sum3(double a, double b, double c) { return a + b + c; }
};

// Textbook: the object lives in its userdata, luaL_checkudata checks self, the
// constructor sets the metatable with luaL_setmetatable, __index is a C function that
// tries the methods table and then compares the key with the property names, and a
// callback is checked with luaL_checktype and called with lua_call.
constexpr const char* kTextbookMeta = "TextbookSprite";
Sprite* TextbookSelf(lua_State* L) {
  return static_cast<Sprite*>(luaL_checkudata(L, 1, kTextbookMeta));
}
int TextbookNew(lua_State* L) {
  new (lua_newuserdatauv(L, sizeof(Sprite), 0)) Sprite();
  luaL_setmetatable(L, kTextbookMeta);
  return 1;
}
int TextbookGc(lua_State* L) {
  TextbookSelf(L)->~Sprite();
  return 0;
}
int TextbookMove(lua_State* L) {
  TextbookSelf(L)->Move(luaL_checknumber(L, 2));
  return 0;
}
int TextbookName(lua_State* L) {
  const std::string& n = TextbookSelf(L)->Name();
  lua_pushlstring(L, n.data(), n.size());
  return 1;
}
int TextbookIndex(lua_State* L) {
  lua_pushvalue(L, 2);
  if (lua_rawget(L, lua_upvalueindex(1)) != LUA_TNIL) return 1;
  const char* k = lua_tostring(L, 2);
  if (k && std::strcmp(k, "x") == 0) {
    lua_pushnumber(L, TextbookSelf(L)->X());
    return 1;
  }
  return 0;
}
int TextbookNewIndex(lua_State* L) {
  const char* k = lua_tostring(L, 2);
  if (k && std::strcmp(k, "x") == 0) {
    TextbookSelf(L)->SetX(luaL_checknumber(L, 3));
    return 0;
  }
  return luaL_error(L, "no member");
}
int TextbookSum3(lua_State* L) {
  lua_pushnumber(
      L, Sprite::Sum3(luaL_checknumber(L, 1), luaL_checknumber(L, 2), luaL_checknumber(L, 3)));
  return 1;
}
int TextbookRelay(lua_State* L) {
  luaL_checktype(L, 1, LUA_TFUNCTION);
  lua_Number v = luaL_checknumber(L, 2);
  lua_pushvalue(L, 1);
  lua_pushnumber(L, v);
  lua_call(L, 1, 0);
  return 0;
}

void BindTextbookSprite(lua_State* L) {
  luaL_newmetatable(L, kTextbookMeta);
  lua_newtable(L);
  lua_pushcfunction(L, &TextbookMove);
  lua_setfield(L, -2, "Move");
  lua_pushcfunction(L, &TextbookName);
  lua_setfield(L, -2, "Name");
  lua_pushcclosure(L, &TextbookIndex, 1);
  lua_setfield(L, -2, "__index");
  lua_pushcfunction(L, &TextbookNewIndex);
  lua_setfield(L, -2, "__newindex");
  lua_pushcfunction(L, &TextbookGc);
  lua_setfield(L, -2, "__gc");
  lua_pop(L, 1);
  lua_newtable(L);  // the class table: statics, and a __call constructing
  lua_pushcfunction(L, &TextbookSum3);
  lua_setfield(L, -2, "Sum3");
  lua_pushcfunction(L, &TextbookRelay);
  lua_setfield(L, -2, "RelayFn");
  lua_pushcfunction(L, &TextbookRelay);
  lua_setfield(L, -2, "RelayRef");
  lua_createtable(L, 0, 1);
  lua_pushcfunction(L, [](lua_State* S) {
    lua_remove(S, 1);
    return TextbookNew(S);
  });
  lua_setfield(L, -2, "__call");
  lua_setmetatable(L, -2);
  lua_setglobal(L, "TextbookSprite");
  lua_getglobal(L, "TextbookSprite");
  lua_call(L, 0, 1);
  lua_setglobal(L, "textbookSprite");
}

struct Fixture {
  LuaEnv env{LuaEnv::Bindings::None};
  std::shared_ptr<Counter> counter = std::make_shared<Counter>();
  std::shared_ptr<Plain> plain = std::make_shared<Plain>();
  std::shared_ptr<Sprite> sprite = std::make_shared<Sprite>();
  Counter rawCounter;
  Plain rawPlain;
  std::map<std::string, LuaFunction> loops;

  Fixture() {
    lua_State* L = env.State();
    lua_register(L, "raw0", &RawZero);
    lua_register(L, "raw1", &RawOne);
    lua_register(L, "raw3", &RawThree);
    env.SetFunction("bound0", [] { ++g_sink; });
    env.SetFunction("boundPtr0", &PtrZero);  // a pointer known only at run time: stored
    env.SetFunction("bound1", [](int64_t a) { g_sink += a; });
    env.SetFunction("bound3", [](int64_t a, int64_t b, int64_t c) { return a + b + c; });

    BindClass<Counter>(env, "Counter")
        .Method("Add", &Counter::Add)
        .Property("Value", &Counter::Value, &Counter::SetValue);
    BindClass<Plain>(env, "Plain").Method("Add", &Plain::Add);
    env.SetGlobal("counter", counter);
    env.SetGlobal("plain", plain);

    luaL_newmetatable(L, "RawCounter");
    lua_newtable(L);
    lua_pushcfunction(L, &RawAdd);
    lua_setfield(L, -2, "Add");
    lua_pushcclosure(L, &RawIndex, 1);
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, &RawNewIndex);
    lua_setfield(L, -2, "__newindex");
    lua_pop(L, 1);
    *static_cast<Counter**>(lua_newuserdatauv(L, sizeof(Counter*), 0)) = &rawCounter;
    luaL_setmetatable(L, "RawCounter");
    lua_setglobal(L, "rawCounter");

    luaL_newmetatable(L, "RawPlain");
    lua_newtable(L);
    lua_pushcfunction(L, &RawPlainAdd);
    lua_setfield(L, -2, "Add");
    lua_setfield(L, -2, "__index");
    lua_pop(L, 1);
    *static_cast<Plain**>(lua_newuserdatauv(L, sizeof(Plain*), 0)) = &rawPlain;
    luaL_setmetatable(L, "RawPlain");
    lua_setglobal(L, "rawPlain");

    BindTextbookSprite(L);
    BindClass<Sprite>(env, "Sprite")
        .Constructor<>()
        .Method("Move", &Sprite::Move)
        .Method("Name", &Sprite::Name)
        .Property("x", &Sprite::X, &Sprite::SetX)
        .StaticMethod("Sum3", &Sprite::Sum3)
        .StaticMethod<&Sprite::Sum3>("Sum3Fixed")
        .StaticMethod("RelayFn", [](std::function<void(double)> f, double v) { f(v); })
        .StaticMethod("RelayRef", [](const LuaFunction& f, double v) { f.Call(v); });
    env.SetGlobal("sprite", sprite);
    // The static function itself, without the class table's lookup.
    env.DoString("textbookSum3 = TextbookSprite.Sum3 spriteSum3 = Sprite.Sum3");
    env.DoString("function sink(v) last = v end function nop(v) end");

    const std::pair<const char*, const char*> bodies[] = {
        {"call0", "f()"},
        {"call1", "f(i)"},
        {"call3", "local r = f(i, 2, 3)"},
        {"method", "o:Add(1)"},
        {"get", "local v = o.Value"},
        {"set", "o.Value = i"},
        // The class of the comparison: f is the class table, o the object (or the callback).
        {"ctor", "local s = f()"},
        {"move", "o:Move(1)"},
        {"name", "local n = o:Name()"},
        {"getx", "local v = o.x"},
        {"setx", "o.x = i"},
        {"sum3", "local r = f.Sum3(i, 2.5, 3)"},
        {"sum3fixed", "local r = f.Sum3Fixed(i, 2.5, 3)"},
        {"sum3local", "local r = f(i, 2.5, 3)"},
        {"relayFn", "f.RelayFn(o, i)"},
        {"relayRef", "f.RelayRef(o, i)"},
    };
    for (auto& [name, body] : bodies) {
      std::string code = std::string("return function(f, o) for i = 1, ") + std::to_string(kLoop) +
                         " do " + body + " end end";
      loops.emplace(name, env.Eval<LuaFunction>(code));
    }
  }
};

Fixture& F() {
  static Fixture f;
  return f;
}

// collectEach: the loop makes objects; the collector is stopped while it runs and a full
// collection ends each pass, timed, so every pass pays for making, finalising and freeing
// its own objects, and nothing of another pass (the incremental collector's pacing made
// this figure swing by half from run to run).
void RunLoop(benchmark::State& state, const char* loop, const char* fn, const char* obj,
             bool collectEach = false) {
  Fixture& f = F();
  lua_State* L = f.env.State();
  LuaFunction& body = f.loops.at(loop);
  // Each run starts from a collected heap: garbage the run before left would otherwise be
  // collected on this run's time.
  lua_gc(L, LUA_GCCOLLECT);
  if (collectEach) lua_gc(L, LUA_GCSTOP);
  for (auto _ : state) {
    body.Push(L);
    if (fn)
      lua_getglobal(L, fn);
    else
      lua_pushnil(L);
    if (obj)
      lua_getglobal(L, obj);
    else
      lua_pushnil(L);
    if (lua_pcall(L, 2, 0, 0) != LUA_OK) {
      state.SkipWithError(lua_tostring(L, -1));
      lua_pop(L, 1);
      break;
    }
    if (collectEach) lua_gc(L, LUA_GCCOLLECT);
  }
  if (collectEach) lua_gc(L, LUA_GCRESTART);
  state.SetItemsProcessed(state.iterations() * kLoop);
}

void BM_Call0_Direct(benchmark::State& s) {
  RunLoop(s, "call0", "raw0", nullptr);
}
void BM_Call0_Bound(benchmark::State& s) {
  RunLoop(s, "call0", "bound0", nullptr);
}
void BM_Call0Ptr_Bound(benchmark::State& s) {
  RunLoop(s, "call0", "boundPtr0", nullptr);
}
void BM_Call1_Direct(benchmark::State& s) {
  RunLoop(s, "call1", "raw1", nullptr);
}
void BM_Call1_Bound(benchmark::State& s) {
  RunLoop(s, "call1", "bound1", nullptr);
}
void BM_Call3_Direct(benchmark::State& s) {
  RunLoop(s, "call3", "raw3", nullptr);
}
void BM_Call3_Bound(benchmark::State& s) {
  RunLoop(s, "call3", "bound3", nullptr);
}
void BM_Method_Direct(benchmark::State& s) {
  RunLoop(s, "method", nullptr, "rawCounter");
}
void BM_Method_Bound(benchmark::State& s) {
  RunLoop(s, "method", nullptr, "counter");
}
void BM_MethodOnly_Direct(benchmark::State& s) {
  RunLoop(s, "method", nullptr, "rawPlain");
}
void BM_MethodOnly_Bound(benchmark::State& s) {
  RunLoop(s, "method", nullptr, "plain");
}
void BM_Get_Direct(benchmark::State& s) {
  RunLoop(s, "get", nullptr, "rawCounter");
}
void BM_Get_Bound(benchmark::State& s) {
  RunLoop(s, "get", nullptr, "counter");
}
void BM_Set_Direct(benchmark::State& s) {
  RunLoop(s, "set", nullptr, "rawCounter");
}
void BM_Set_Bound(benchmark::State& s) {
  RunLoop(s, "set", nullptr, "counter");
}
void BM_TbCtor_Direct(benchmark::State& s) {
  RunLoop(s, "ctor", "TextbookSprite", nullptr, true);
}
void BM_TbCtor_Bound(benchmark::State& s) {
  RunLoop(s, "ctor", "Sprite", nullptr, true);
}
void BM_TbMethod_Direct(benchmark::State& s) {
  RunLoop(s, "move", nullptr, "textbookSprite");
}
void BM_TbMethod_Bound(benchmark::State& s) {
  RunLoop(s, "move", nullptr, "sprite");
}
void BM_TbString_Direct(benchmark::State& s) {
  RunLoop(s, "name", nullptr, "textbookSprite");
}
void BM_TbString_Bound(benchmark::State& s) {
  RunLoop(s, "name", nullptr, "sprite");
}
void BM_TbGet_Direct(benchmark::State& s) {
  RunLoop(s, "getx", nullptr, "textbookSprite");
}
void BM_TbGet_Bound(benchmark::State& s) {
  RunLoop(s, "getx", nullptr, "sprite");
}
void BM_TbSet_Direct(benchmark::State& s) {
  RunLoop(s, "setx", nullptr, "textbookSprite");
}
void BM_TbSet_Bound(benchmark::State& s) {
  RunLoop(s, "setx", nullptr, "sprite");
}
void BM_TbStatic3_Direct(benchmark::State& s) {
  RunLoop(s, "sum3", "TextbookSprite", nullptr);
}
void BM_TbStatic3_Bound(benchmark::State& s) {
  RunLoop(s, "sum3", "Sprite", nullptr);
}
void BM_TbStatic3Fixed_Bound(benchmark::State& s) {
  RunLoop(s, "sum3fixed", "Sprite", nullptr);
}
void BM_TbStatic3Local_Direct(benchmark::State& s) {
  RunLoop(s, "sum3local", "textbookSum3", nullptr);
}
void BM_TbStatic3Local_Bound(benchmark::State& s) {
  RunLoop(s, "sum3local", "spriteSum3", nullptr);
}
void BM_TbCallbackFn_Direct(benchmark::State& s) {
  RunLoop(s, "relayFn", "TextbookSprite", "nop");
}
void BM_TbCallbackFn_Bound(benchmark::State& s) {
  RunLoop(s, "relayFn", "Sprite", "nop");
}
void BM_TbCallbackRef_Direct(benchmark::State& s) {
  RunLoop(s, "relayRef", "TextbookSprite", "nop");
}
void BM_TbCallbackRef_Bound(benchmark::State& s) {
  RunLoop(s, "relayRef", "Sprite", "nop");
}

// The host calling a script function with one argument. The direct version is what a
// careful host writes without a binding: a traceback message handler pushed once and kept
// on the stack, the function fetched from the registry by reference on each call.
int Traceback(lua_State* L) {
  luaL_traceback(L, L, lua_tostring(L, 1), 1);
  return 1;
}
void BM_HostCall_Direct(benchmark::State& state) {
  Fixture& f = F();
  lua_State* L = f.env.State();
  int base = lua_gettop(L);
  lua_pushcfunction(L, &Traceback);
  int handler = lua_gettop(L);
  lua_getglobal(L, "sink");
  int ref = luaL_ref(L, LUA_REGISTRYINDEX);
  for (auto _ : state) {
    for (int i = 0; i < kLoop; ++i) {
      lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
      lua_pushinteger(L, i);
      if (lua_pcall(L, 1, 0, handler) != LUA_OK) lua_pop(L, 1);
    }
  }
  luaL_unref(L, LUA_REGISTRYINDEX, ref);
  lua_settop(L, base);
  state.SetItemsProcessed(state.iterations() * kLoop);
}
// A direct host that pushes its handler on every call, as the binding must so that the
// stack is empty between calls: the floor for the binding's host calls.
void BM_HostCallPush_Direct(benchmark::State& state) {
  Fixture& f = F();
  lua_State* L = f.env.State();
  lua_getglobal(L, "sink");
  int ref = luaL_ref(L, LUA_REGISTRYINDEX);
  for (auto _ : state) {
    for (int i = 0; i < kLoop; ++i) {
      lua_pushcfunction(L, &Traceback);
      lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
      lua_pushinteger(L, i);
      if (lua_pcall(L, 1, 0, -3) != LUA_OK) lua_pop(L, 1);
      lua_pop(L, 1);
    }
  }
  luaL_unref(L, LUA_REGISTRYINDEX, ref);
  state.SetItemsProcessed(state.iterations() * kLoop);
}
void BM_HostCall_Bound(benchmark::State& state) {
  Fixture& f = F();
  auto sink = f.env.GetGlobal<LuaFunction>("sink");
  for (auto _ : state)
    for (int i = 0; i < kLoop; ++i) sink.Call(i);
  state.SetItemsProcessed(state.iterations() * kLoop);
}
// The same through a std::function callback, the way host fields hold script handlers.
void BM_HostCallback_Bound(benchmark::State& state) {
  Fixture& f = F();
  auto sink = f.env.GetGlobal<std::function<void(int)>>("sink");
  for (auto _ : state)
    for (int i = 0; i < kLoop; ++i) sink(i);
  state.SetItemsProcessed(state.iterations() * kLoop);
}

class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  // Keeps the fastest repetition of each benchmark: on a shared machine noise only ever
  // adds time, so the minimum is the closest to the operation's own cost.
  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> shown;
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Aggregate || runs.size() == 1) shown.push_back(r);
      if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
      auto [it, fresh] = times.emplace(r.run_name.function_name, r.GetAdjustedCPUTime());
      if (!fresh && r.GetAdjustedCPUTime() < it->second) it->second = r.GetAdjustedCPUTime();
      all[r.run_name.function_name].push_back(r.GetAdjustedCPUTime());
    }
    if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
  }
  // The median repetition, shown beside the fastest: a ratio that holds for both is one
  // that holds in every run.
  double Median(const std::string& name) const {
    auto it = all.find(name);
    if (it == all.end() || it->second.empty()) return 0;
    std::vector<double> v = it->second;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  }
  std::map<std::string, double> times;  // the fastest repetition
  std::map<std::string, std::vector<double>> all;
};

}  // namespace

BENCHMARK(BM_Call0_Direct);
BENCHMARK(BM_Call0_Bound);
BENCHMARK(BM_Call0Ptr_Bound);
BENCHMARK(BM_Call1_Direct);
BENCHMARK(BM_Call1_Bound);
BENCHMARK(BM_Call3_Direct);
BENCHMARK(BM_Call3_Bound);
BENCHMARK(BM_Method_Direct);
BENCHMARK(BM_Method_Bound);
BENCHMARK(BM_MethodOnly_Direct);
BENCHMARK(BM_MethodOnly_Bound);
BENCHMARK(BM_Get_Direct);
BENCHMARK(BM_Get_Bound);
BENCHMARK(BM_Set_Direct);
BENCHMARK(BM_Set_Bound);
BENCHMARK(BM_TbCtor_Direct);
BENCHMARK(BM_TbCtor_Bound);
BENCHMARK(BM_TbMethod_Direct);
BENCHMARK(BM_TbMethod_Bound);
BENCHMARK(BM_TbString_Direct);
BENCHMARK(BM_TbString_Bound);
BENCHMARK(BM_TbGet_Direct);
BENCHMARK(BM_TbGet_Bound);
BENCHMARK(BM_TbSet_Direct);
BENCHMARK(BM_TbSet_Bound);
BENCHMARK(BM_TbStatic3_Direct);
BENCHMARK(BM_TbStatic3_Bound);
BENCHMARK(BM_TbStatic3Fixed_Bound);
BENCHMARK(BM_TbStatic3Local_Direct);
BENCHMARK(BM_TbStatic3Local_Bound);
BENCHMARK(BM_TbCallbackFn_Direct);
BENCHMARK(BM_TbCallbackFn_Bound);
BENCHMARK(BM_TbCallbackRef_Direct);
BENCHMARK(BM_TbCallbackRef_Bound);
BENCHMARK(BM_HostCall_Direct);
BENCHMARK(BM_HostCall_Bound);
BENCHMARK(BM_HostCallPush_Direct);
BENCHMARK(BM_HostCallback_Bound);

int main(int argc, char** argv) {
  // Keep freed memory in the process: the constructor runs free whole pages at each
  // collection, and faulting them in again would be measured instead of the binding.
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  // Defaults, overridden by the command line: repetitions in random order, so both sides
  // of a pair see the same disturbances, and the fastest of each is compared.
  std::vector<char*> args(argv, argv + argc);
  char reps[] = "--benchmark_repetitions=7";
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, {reps, interleave});
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  struct Pair {
    const char* label;
    const char* direct;
    const char* bound;
    double target;  // 0: shown for information
  };
  const Pair pairs[] = {
      {"static function, 0 arguments", "Call0_Direct", "Call0_Bound", 1.10},
      {"  the same, a run-time function pointer", "Call0_Direct", "Call0Ptr_Bound", 0},
      {"static function, 1 argument", "Call1_Direct", "Call1_Bound", 1.10},
      {"static function, 3 arguments", "Call3_Direct", "Call3_Bound", 1.10},
      {"instance method (class with properties)", "Method_Direct", "Method_Bound", 1.30},
      {"instance method (methods-only class)", "MethodOnly_Direct", "MethodOnly_Bound", 1.30},
      {"property read", "Get_Direct", "Get_Bound", 1.30},
      {"property write", "Set_Direct", "Set_Bound", 1.30},
      {"host calls script function, 1 argument", "HostCall_Direct", "HostCall_Bound", 1.10},
      {"  the same through a std::function", "HostCall_Direct", "HostCallback_Bound", 1.10},
      {"  direct, handler pushed on each call", "HostCall_Direct", "HostCallPush_Direct", 0},
      // Against the textbook class. The targets are what the best-known C++ binding
      // reached against the same baseline in a side-by-side run (the better end of its
      // range), for the cases where it was ahead of ours. Where ours was ahead
      // (constructor, method, string result) the rule is only that ours does not fall
      // behind itself, which this run cannot show: compare with an earlier tree's run.
      {"textbook class: constructor", "TbCtor_Direct", "TbCtor_Bound", 0},
      {"  method, 1 number argument", "TbMethod_Direct", "TbMethod_Bound", 0},
      {"  method, string result", "TbString_Direct", "TbString_Bound", 0},
      {"  property read", "TbGet_Direct", "TbGet_Bound", 0.70},
      {"  property write", "TbSet_Direct", "TbSet_Bound", 0.79},
      {"  static function, 3 number arguments", "TbStatic3_Direct", "TbStatic3_Bound", 1.01},
      {"    the same, bound as a template argument", "TbStatic3_Direct", "TbStatic3Fixed_Bound", 0},
      {"    the same, called through a local", "TbStatic3Local_Direct", "TbStatic3Local_Bound", 0},
      {"  callback taken as std::function", "TbCallbackFn_Direct", "TbCallbackFn_Bound", 2.75},
      {"  callback taken as LuaFunction", "TbCallbackRef_Direct", "TbCallbackRef_Bound", 2.36},
  };
  std::printf("\n%-42s %10s %10s %7s %7s %7s\n", "bound / direct (ns per operation, fastest)",
              "direct", "bound", "ratio", "median", "target");
  for (const Pair& p : pairs) {
    auto d = reporter.times.find(std::string("BM_") + p.direct);
    auto b = reporter.times.find(std::string("BM_") + p.bound);
    if (d == reporter.times.end() || b == reporter.times.end()) continue;
    const double md = reporter.Median(d->first), mb = reporter.Median(b->first);
    std::printf("%-42s %10.2f %10.2f %7.3f %7.3f", p.label, d->second / kLoop, b->second / kLoop,
                b->second / d->second, md > 0 ? mb / md : 0);
    if (p.target > 0 && eh::bench::kShowTargets)
      std::printf(" %7.2f\n", p.target);
    else
      std::printf(" %7s\n", "-");
  }
  std::printf(
      "\ndirect baselines:\n"
      "  static function   a bare lua_CFunction set with lua_register, luaL_checkinteger for "
      "arguments\n"
      "  instance method   full userdata holding a pointer, luaL_checkudata on self; methods "
      "table\n"
      "                    as __index (methods-only) or an __index C closure checking the methods\n"
      "                    table, then the property names (class with properties)\n"
      "  property          the same __index / __newindex C functions comparing the key\n"
      "  host call         lua_rawgeti of a registry reference, lua_pcall with a traceback "
      "message\n"
      "                    handler pushed once and kept on the stack\n"
      "  textbook class    the object inside its userdata, luaL_checkudata on self, "
      "luaL_setmetatable\n"
      "                    in a __call constructor, luaL_checknumber for numbers, an __index C "
      "closure\n"
      "                    (methods table, then the property name), statics in the class table, a\n"
      "                    callback checked with luaL_checktype and called with lua_call\n"
      "                    (our class table stays empty, so that assigning a static is refused: "
      "its\n"
      "                    statics are one __index table further; 'through a local' leaves that "
      "out)\n");
  benchmark::Shutdown();
  return 0;
}
