// Host references to script values: registry slots are reused without mixing values up,
// a reference outliving its environment never touches the one that follows it, and the
// copies of a script callback share one reference whichever thread makes or drops them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/Log.h"
#include "script/lua/Lua.h"

namespace eh::script {
namespace {

using ::testing::StrEq;
using ::testing::ThrowsMessage;

// The text a reference holds, read back through a global.
std::string TextOf(LuaEnv& env, const LuaRef& ref) {
  env.SetGlobal("probe", ref);
  return env.GetGlobal<std::string>("probe");
}

TEST(ScriptReferenceTest, ReusedSlotsKeepEveryValueApart) {
  LuaEnv env;
  auto make = [&](const std::string& text) { return env.Eval<LuaRef>("return '" + text + "'"); };
  std::vector<std::pair<std::string, LuaRef>> held;
  for (int i = 0; i < 40; ++i)
    held.emplace_back("a" + std::to_string(i), make("a" + std::to_string(i)));
  // Every other one goes; new ones take their slots; a class bound meanwhile takes slots
  // of its own from the registry.
  for (size_t i = 0; i < held.size(); i += 2) held[i].second.Reset();
  for (int i = 0; i < 30; ++i)
    held.emplace_back("b" + std::to_string(i), make("b" + std::to_string(i)));
  struct Marker {};
  BindClass<Marker>(env, "Marker").Constructor<>();
  for (int i = 0; i < 10; ++i)
    held.emplace_back("c" + std::to_string(i), make("c" + std::to_string(i)));
  LuaRef clone = held.back().second.Clone();
  held.emplace_back(held.back().first, std::move(clone));

  for (auto& [text, ref] : held) {
    SCOPED_TRACE(text);
    if (ref.IsValid()) {
      EXPECT_EQ(TextOf(env, ref), text);
    }
  }
  EXPECT_TRUE(env.Eval<bool>("return getmetatable(Marker()) ~= nil"));
  EXPECT_EQ(lua_gettop(env.State()), 0);
}

TEST(ScriptReferenceTest, ReleasedValuesAreCollected) {
  LuaEnv env;
  env.DoString("alive = setmetatable({}, {__mode = 'v'})");
  std::vector<LuaTable> tables;
  for (int i = 0; i < 8; ++i)
    tables.push_back(
        env.Eval<LuaTable>("local t = {} alive[" + std::to_string(i + 1) + "] = t return t"));
  for (size_t i = 0; i < tables.size(); i += 2) tables[i].Reset();
  env.FullGc();
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(env.Eval<bool>("return alive[" + std::to_string(i + 1) + "] ~= nil"), i % 2 == 1);
  }
}

// The next environment may take over the first one's handle and hand out the same
// registry slots; references of the first stay inert and never release the second's.
TEST(ScriptReferenceTest, AReferenceOutlivingItsEnvironmentLeavesTheNextOneAlone) {
  auto first = std::make_unique<LuaEnv>();
  first->DoString("function f() return 1 end");
  auto staleFn = first->GetGlobal<LuaFunction>("f");
  auto staleCb = first->GetGlobal<std::function<int()>>("f");
  first.reset();

  LuaEnv next;
  next.DoString("function g() return 2 end function h() return 3 end");
  auto g = next.GetGlobal<LuaFunction>("g");
  auto h = next.GetGlobal<std::function<int()>>("h");
  EXPECT_FALSE(staleFn.IsValid());
  EXPECT_FALSE(staleFn.SameEnv(next.State()));
  const auto disposed =
      ThrowsMessage<LuaError>(StrEq("script function called after its environment was disposed"));
  EXPECT_THAT([&] { staleFn.Call<int>(); }, disposed);
  EXPECT_THAT([&] { staleCb(); }, disposed);
  staleFn.Reset();
  staleCb = nullptr;
  next.FullGc();
  EXPECT_EQ(g.Call<int>(), 2);
  EXPECT_EQ(h(), 3);
}

TEST(ScriptReferenceTest, CallbackCopiesOnOtherThreadsShareTheFunction) {
  LuaEnv env;
  env.DoString(R"(
    alive = setmetatable({}, {__mode = 'v'})
    local f = function(v) return v + 1 end
    alive.f = f
    fn = f
  )");
  auto cb = env.GetGlobal<std::function<int(int)>>("fn");
  env.DoString("fn = nil");
  auto log = engine::LogCapture::Start();
  std::function<int(int)> kept;
  std::thread([&] {
    auto a = cb;
    auto b = a;
    kept = std::move(b);
  }).join();
  EXPECT_TRUE(log->Lines().empty());  // none of those copies was the last one
  EXPECT_EQ(cb(1), 2);
  EXPECT_EQ(kept(2), 3);
  // A copy goes back to scripts as the function itself.
  env.SetGlobal("back", kept);
  EXPECT_TRUE(env.Eval<bool>("local same = rawequal(back, alive.f) back = nil return same"));

  cb = nullptr;
  env.FullGc();
  EXPECT_TRUE(env.Eval<bool>("return alive.f ~= nil"));  // the copy holds it
  kept = nullptr;
  env.FullGc();
  EXPECT_TRUE(env.Eval<bool>("return alive.f == nil"));
}

}  // namespace
}  // namespace eh::script
