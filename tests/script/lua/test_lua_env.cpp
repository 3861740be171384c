/*
 * Drives Lua environments from the host side and checks what comes back: error messages and
 * tracebacks, how require picks a module, values passed through globals and tables, collection,
 * and what is left after disposal. The tests run chunks with DoString, read results through Eval,
 * GetGlobal or a LuaTable, and often compare whole messages, so a reworded error fails here.
 * Several end by checking that the Lua stack is back at zero, which shows that failed calls pop
 * what they pushed. Each test makes its own environment, so none depends on another.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "script/lua/Lua.h"
#include "tests/common/TempDir.h"

namespace eh::script {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::Property;
using ::testing::StartsWith;
using ::testing::StrEq;
using ::testing::Throws;
using ::testing::ThrowsMessage;

TEST(LuaEnvTest, ChunkErrorCarriesMessageAndTraceback) {
  LuaEnv env;
  EXPECT_THAT(
      [&] { env.DoString("local function inner() error('boom') end\ninner()", "chunk"); },
      Throws<LuaError>(AllOf(Property(&LuaError::Message, StrEq("[string \"chunk\"]:1: boom")),
                             Property(&LuaError::Traceback,
                                      AllOf(StartsWith("stack traceback:"), HasSubstr("inner"))))));
  EXPECT_THAT(
      [&] { env.DoString("local function inner() error('boom') end\ninner()", "chunk"); },
      ThrowsMessage<LuaError>(StrEq("[string \"chunk\"]:1: boom")));  // what() is the message
  // A syntax error is a LuaError too, without a traceback.
  EXPECT_THAT(
      [&] { env.DoString("x = = 1", "chunk"); },
      Throws<LuaError>(AllOf(Property(&LuaError::Message, HasSubstr("unexpected symbol near '='")),
                             Property(&LuaError::Traceback, IsEmpty()))));
  // A non-string error value still gives a message.
  EXPECT_THAT([&] { env.DoString("error({})"); },
              ThrowsMessage<LuaError>(StrEq("(error object is a table value)")));
  // Four failing chunks have run by now; a message, traceback or error object left behind by one
  // of them would show here.
  EXPECT_EQ(lua_gettop(env.State()), 0);
}

TEST(LuaEnvTest, LoaderComesAfterBuiltinsAndIsTheOnlySearcher) {
  LuaEnv env;
  // Names the loader was asked for, in order. A module that loads without appearing here was found
  // before the loader's turn.
  std::vector<std::string> asked;
  // The entries builtin and string are decoys: their text would come back if the loader were asked
  // first.
  std::map<std::string, std::string> files = {
      {"Hotfix.LuaHotfixMain", "return { src = debug.getinfo(1, 'S').source, name = ... }"},
      {"builtin", "return 'from loader'"},
      {"string", "return 'shadow'"},
  };
  // The loader holds files by reference, so the broken entry added further down reaches it without
  // another AddLoader. Returning nullopt means it does not have the module, and require then fails
  // with a list of what was tried.
  env.AddLoader([&](const std::string& m) -> std::optional<std::string> {
    asked.push_back(m);
    auto it = files.find(m);
    if (it == files.end()) return std::nullopt;
    return it->second;
  });
  env.RegisterBuiltin("builtin", [](lua_State* L) {
    lua_pushliteral(L, "from builtin");
    return 1;
  });

  env.DoString("m = require 'Hotfix.LuaHotfixMain'");
  // The leading @ makes Lua treat the rest of the chunk name as a file name, which is why the
  // syntax error below reads broken:1: without [string ...] around it.
  EXPECT_EQ(env.Eval<std::string>("return m.src"), "@Hotfix.LuaHotfixMain");
  // require passes the module name as the chunk's first argument, and the chunk picks it up from
  // the three dots.
  EXPECT_EQ(env.Eval<std::string>("return m.name"), "Hotfix.LuaHotfixMain");
  EXPECT_EQ(env.Eval<std::string>("return require 'builtin'"), "from builtin");
  EXPECT_EQ(env.Eval<std::string>("return type(require 'string')"), "table");  // already loaded
  // Three modules were required but one name was recorded, so the other two were answered without
  // the loader.
  EXPECT_EQ(asked, std::vector<std::string>{"Hotfix.LuaHotfixMain"});

  // A module nobody has: the loader is asked; no file was looked for.
  EXPECT_THAT(
      [&] { env.DoString("require 'nowhere.mod'"); },
      ThrowsMessage<LuaError>(AllOf(HasSubstr("module 'nowhere.mod' not found"),
                                    HasSubstr("no module 'nowhere.mod' in the host's loader"),
                                    HasSubstr("no field package.preload['nowhere.mod']"),
                                    Not(HasSubstr("no file")))));
  EXPECT_EQ(asked.back(), "nowhere.mod");

  // Bad code from a loader names the module; a throwing loader fails the require.
  files["broken"] = "return +";
  EXPECT_THAT([&] { env.DoString("require 'broken'"); },
              ThrowsMessage<LuaError>(
                  AllOf(HasSubstr("error loading module 'broken':"), HasSubstr("broken:1:"))));
  // The first loader stays in place and has no module called other, so the throwing one is reached
  // whichever is asked first. Its message arrives as it was thrown, with no module name around it.
  env.AddLoader([](const std::string&) -> std::optional<std::string> {
    throw std::runtime_error("archive unreadable");
  });
  EXPECT_THAT([&] { env.DoString("require 'other'"); },
              ThrowsMessage<LuaError>(StrEq("archive unreadable")));
}

// Modules come only from the built-ins and the host's loaders: Lua's file searchers and
// package.loadlib are gone, so even a script that points package.path at a folder of .lua
// files, or names a shared library, loads nothing from the disk.
TEST(LuaEnvTest, ScriptsCannotLoadModulesOrNativeLibrariesFromFiles) {
  eh::testing::TempDir tmp("eh_lua_files_");
  // The file really exists where the script will point package.path, so a failed require means
  // that no searcher reads that path.
  eh::testing::TempDir::Write(tmp / "stray.lua", "return 'stray module ran'");
  LuaEnv env;
  env.SetGlobal("dir", tmp.path().string());
  // The facts are gathered before package.path is changed: nil for loadlib, two empty paths and
  // one searcher. The failed require then adds false, and true because the error was the ordinary
  // not-found one.
  EXPECT_EQ(env.Eval<std::string>(R"(
    local p = package
    local facts = table.concat({ tostring(p.loadlib), p.path, p.cpath, #p.searchers }, "|")
    p.path = dir .. "/?.lua"
    local ok, err = pcall(require, "stray")
    local notFound = err:find("not found", 1, true) ~= nil
    return facts .. "|" .. tostring(ok) .. "|" .. tostring(notFound))"),
            "nil|||1|false|true");
  // A loader added later is the second searcher; no native searcher without a folder.
  env.AddLoader([](const std::string&) { return std::optional<std::string>(); });
  EXPECT_EQ(env.Eval<int>("return #package.searchers"), 2);
}

TEST(LuaEnvTest, GlobalsTablesAndCollection) {
  LuaEnv env;
  env.SetGlobal("hotfixAppName", std::string("Hotfix"));
  env.SetGlobal("count", 3);
  EXPECT_EQ(env.Eval<std::string>("return hotfixAppName .. count"), "Hotfix3");
  // Reading through optional turns a nil global into nullopt, so a missing name can be told from a
  // value.
  EXPECT_EQ(env.GetGlobal<std::optional<int>>("missing"), std::nullopt);
  EXPECT_EQ(env.GetGlobal<int>("count"), 3);

  LuaTable t = env.NewTable();
  t.Set("runHotfix", true);
  // The global and the handle t refer to the same table, so the script sees the field and the host
  // can still read it through t.
  env.SetGlobal("hotfixParam", t);
  EXPECT_TRUE(env.Eval<bool>("return hotfixParam.runHotfix"));
  EXPECT_TRUE(t.Get<bool>("runHotfix"));

  // The outer table is dropped last, which makes all the inner ones unreachable before memory is
  // measured. A thousand small tables take many kilobytes, so the drop shows even in whole
  // kilobytes.
  env.DoString("garbage = {} for i = 1, 1000 do garbage[i] = {i} end garbage = nil");
  int before = env.MemoryKb();
  env.FullGc();
  EXPECT_LT(env.MemoryKb(), before);
  env.GcStep();
  EXPECT_EQ(lua_gettop(env.State()), 0);
}

TEST(LuaEnvTest, DisposeIsIdempotentAndLeavesReferencesInert) {
  // Held by pointer so that the environment can be destroyed while f and t still exist.
  auto env = std::make_unique<LuaEnv>();
  env->DoString("function f() return 1 end t = {}");
  LuaFunction f = env->GetGlobal<LuaFunction>("f");
  LuaTable t = env->GetGlobal<LuaTable>("t");
  EXPECT_EQ(f.Call<int>(), 1);
  env->Dispose();
  env->Dispose();
  EXPECT_FALSE(env->IsAlive());
  // After Dispose the object remains but its state is null, so raw Lua calls need an IsAlive check
  // first; DoString and f.Call raise a LuaError instead.
  EXPECT_EQ(env->State(), nullptr);
  EXPECT_FALSE(f.IsValid());
  EXPECT_THAT(
      [&] { f.Call<int>(); },
      ThrowsMessage<LuaError>(StrEq("script function called after its environment was disposed")));
  EXPECT_THAT([&] { env->DoString("x = 1"); },
              ThrowsMessage<LuaError>(StrEq("the Lua environment has been disposed")));
  env.reset();
  t.Reset();  // releasing after the environment is gone does nothing
}

TEST(LuaEnvTest, MissingMethodOfInterfaceTableFailsWhenCalled) {
  LuaEnv env;
  env.DoString(R"(
    local Base = {}
    Base.__index = Base
    function Base:Update(dt) self.total = (self.total or 0) + dt end
    MainValue = setmetatable({}, Base)
  )");
  auto mv = env.GetGlobal<LuaTable>("MainValue");
  // Update is found on Base through __index, but self is MainValue, so total is stored there: 0
  // plus 0.5, then plus 0.25, gives 0.75.
  mv.CallMethod("Update", 0.5);
  mv.CallMethod("Update", 0.25);
  EXPECT_DOUBLE_EQ(mv.Get<double>("total"), 0.75);
  // HasFunction follows __index too, since Update exists only on Base. It is the way to ask about
  // an optional method, because CallMethod raises when the method is missing.
  EXPECT_TRUE(mv.HasFunction("Update"));
  EXPECT_FALSE(mv.HasFunction("OnKeyBack"));
  EXPECT_THAT([&] { mv.CallMethod("OnKeyBack"); },
              ThrowsMessage<LuaError>(StrEq("method 'OnKeyBack' is not a function (got nil)")));
  EXPECT_EQ(lua_gettop(env.State()), 0);
}

}  // namespace
}  // namespace eh::script
