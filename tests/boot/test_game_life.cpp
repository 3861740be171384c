// The game's whole life as the start-up chain drives it: a reload replaces the running game
// with everything its scripts made, and the quit tears it down in order while its scripts
// can still answer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <thread>

#include <httplib.h>

#include "ChainFixture.h"
#include "WebTestServers.h"
#include "boot/App.h"
#include "script/lua/BindingRegistry.h"
#include "script/lua/LuaEnv.h"

namespace eh::boot {
namespace {

using testing::ChainTest;
using testing::Records;

// What a busy game leaves around: a plain object, a persistent one, relays with callbacks,
// a script component, a routine on the host's "Routines" object. Each tells when it goes.
// `Generation()` (set by the test) names the scripts' version in every record.
constexpr const char* kBusyMain = R"(
  local gen = Generation()
  local Probe = {}
  function Probe:OnDisable() TestRecord(gen .. " component OnDisable") end
  function Probe:OnDestroy() TestRecord(gen .. " component OnDestroy") end
  local plain = SceneObject(gen .. ":plain")
  plain:AddComponent(Probe)
  plain:AddComponent("HelperEnable").act = function(on) TestRecord(gen .. " enable " .. tostring(on)) end
  local kept = SceneObject(gen .. ":kept")
  kept:PersistAcrossSceneLoads()
  kept:AddComponent("HelperUpdate").act = function() Ticks = (Ticks or 0) + 1 end
  Routines.Start(function()
    while true do coroutine.yield(nil) RoutineTicks = (RoutineTicks or 0) + 1 end
  end)
)";

class GameLifeTest : public ChainTest {
 protected:
  void SetUp() override {
    ChainTest::SetUp();
    Generation() = "v1";
    script::BindingRegistry::Add("test-life", [](script::LuaEnv& env) {
      env.SetFunction("Generation", [] { return Generation(); });
      env.SetFunction("ReloadAsked", [] { return std::exchange(ReloadAsked(), false); });
      env.SetFunction("ServerUrl", [] { return ServerUrl(); });
    });
    Write(AssetsDir() / "version.txt", "1 1");
    Write(UpdateDir() / "version.txt", "1 1");
  }
  void TearDown() override {
    ChainTest::TearDown();
    script::BindingRegistry::Remove("test-life");
  }
  static std::string& Generation() {
    static std::string g;
    return g;
  }
  static std::string& ServerUrl() {
    static std::string u;
    return u;
  }
  static bool& ReloadAsked() {
    static bool b = false;
    return b;
  }
  void WriteGame(const std::string& mainExtra) {
    WritePackagedArchive({Module("Hotfix.LuaHotfixMain", "hotfix:Complete(nil)"),
                          Module("LuaMain", std::string(kBusyMain) + RecordingMain(mainExtra))});
  }
  int LiveApps() const {
    int n = 0;
    for (const auto& o : engine_->Objects())
      if (o->IsAlive() && o->GetComponent<App>()) ++n;
    return n;
  }
  size_t IndexOf(const std::string& s) const {
    return static_cast<size_t>(std::find(Records().begin(), Records().end(), s) -
                               Records().begin());
  }
};

// Loading a game while one runs tears the running one down first: its scripts are told
// OnDisable and UnInit, then everything they made goes, persistent objects included, with
// its hooks answered, and nothing calls the old scripts afterwards.
TEST_F(GameLifeTest, AReloadReplacesTheRunningGameAndAllItMade) {
  struct Case {
    const char* name;
    const char* mainExtra;  // how the running scripts ask for the reload
    bool fromHost;          // the development reload, between frames
  };
  const Case cases[] = {
      {"Main.ReLoadHotfix from Update",
       "local up = MainValue.Update\n"
       "MainValue.Update = function(self, dt) up(self, dt) if ReloadAsked() then "
       "Main.ReLoadHotfix(nil) end end",
       false},
      {"Main.ReLoadHotfix from a routine",
       "Routines.Start(function() while not ReloadAsked() do coroutine.yield(nil) end "
       "Main.ReLoadHotfix(nil) end)",
       false},
      {"the development reload", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Main::ResetForTests();
    Generation() = "v1";
    WriteGame(c.mainExtra);
    ASSERT_TRUE(BootToApp());
    StepFrames(3);
    ASSERT_NE(engine_->Find("v1:kept"), nullptr);
    Generation() = "v2";
    Records().clear();
    if (c.fromHost) {
      ASSERT_TRUE(Main::RestartFromHotfixStage());
    } else {
      ReloadAsked() = true;
    }
    ASSERT_TRUE(StepUntil([&] {
      return App::Instance && App::Instance->MainScriptValue() && engine_->Find("v2:kept");
    }));
    StepFrames(3);
    EXPECT_EQ(engine_->Find("v1:plain"), nullptr);
    EXPECT_EQ(engine_->Find("v1:kept"), nullptr);
    EXPECT_EQ(LiveApps(), 1);
    int routineHosts = 0;
    for (const auto& o : engine_->Objects())
      routineHosts += o->IsAlive() && o->Name() == "Routines";
    EXPECT_EQ(routineHosts, 1) << "the old environment's routine host stays";
    // The old game's tear-down, in order, before the new one starts.
    const std::vector<std::string> order = {"OnDisable",
                                            "UnInit",
                                            "v1 component OnDisable",
                                            "v1 enable false",
                                            "v1 component OnDestroy",
                                            "params:"};
    for (size_t i = 0; i + 1 < order.size(); ++i)
      EXPECT_LT(IndexOf(order[i]), IndexOf(order[i + 1])) << order[i] << " before " << order[i + 1];
    EXPECT_LT(IndexOf("params:"), Records().size());
    EXPECT_TRUE(log_->Texts(engine::LogLevel::Error).empty())
        << ::testing::PrintToString(log_->Texts(engine::LogLevel::Error));
    engine_.reset();
    log_->Clear();
  }
}

// The scripts destroy one of their objects in the same frame as they load a new game: its
// hooks run after the old host and its environment's owner are gone, and still reach a
// live environment, which then answers a require of a module it has not loaded with an
// error, never with freed memory.
TEST_F(GameLifeTest, HooksThatRunAfterTheOwnerWentStillFindTheirEnvironment) {
  WritePackagedArchive({Module("Hotfix.LuaHotfixMain", "hotfix:Complete(nil)"),
                        Module("late", "return 1"), Module("LuaMain", RecordingMain(R"(
         local last = SceneObject("last")
         last:AddComponent({OnDestroy = function()
           TestRecord("last OnDestroy " .. tostring(pcall(require, "late")))
         end})
         local up = MainValue.Update
         MainValue.Update = function(self, dt)
           up(self, dt)
           if ReloadAsked() then Main.ReLoadHotfix(nil) last:Destroy() end
         end)"))});
  ASSERT_TRUE(BootToApp());
  StepFrames(2);
  Records().clear();
  ReloadAsked() = true;
  StepFrames(2);
  EXPECT_LT(IndexOf("UnInit"), IndexOf("last OnDestroy false"));
  EXPECT_EQ(engine_->Find("last"), nullptr);
}

// Work the old scripts left waiting ends after the reload: its callback went with their
// environment and calls nothing, while the new scripts' own work completes.
TEST_F(GameLifeTest, WorkThatEndsAfterAReloadCallsNothing) {
  engine::testing::HttpServer server;
  server.server().Get("/slow", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    res.set_content("late", "text/plain");
  });
  ASSERT_TRUE(server.Start());
  ServerUrl() = server.base() + "/slow";
  struct Case {
    const char* name;
    const char* start;  // calls done() later
  };
  const Case cases[] = {
      {"a web request", "WebRequest.Get(ServerUrl()):OnComplete(function(r) done() end)"},
      {"a queued action due later", "Loom.QueueOnMainThread(function() done() end, nil, 0.3)"},
      {"a queued action with its parameter",
       "Loom.QueueOnMainThread(function(p) done(p) end, 'p', 0.3)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Main::ResetForTests();
    net::Loom::ResetForTests();
    Generation() = "v1";
    WritePackagedArchive({Module("Hotfix.LuaHotfixMain", "hotfix:Complete(nil)"),
                          Module("LuaMain", RecordingMain(std::string(R"(
         local gen = Generation()
         local function done() TestRecord(gen .. " done") end
         )") + c.start + R"(
         local up = MainValue.Update
         MainValue.Update = function(self, dt)
           up(self, dt)
           if ReloadAsked() then Main.ReLoadHotfix(nil) end
         end)"))});
    ASSERT_TRUE(BootToApp());
    Generation() = "v2";
    ReloadAsked() = true;
    ASSERT_TRUE(StepUntil([&] { return RecordCount("v2 done") == 1; }));
    StepFrames(30);
    EXPECT_EQ(RecordCount("v1 done"), 0);
    EXPECT_TRUE(log_->Texts(engine::LogLevel::Error).empty())
        << ::testing::PrintToString(log_->Texts(engine::LogLevel::Error));
    engine_.reset();
    log_->Clear();
    Records().clear();
  }
}

// At the quit every hook of what the scripts made still reaches them: the disable hooks
// run before the environment closes, and script components get OnDisable and OnDestroy
// after the quit notification.
TEST_F(GameLifeTest, TheQuitTearsDownWhileTheScriptsCanAnswer) {
  WriteGame("");
  ASSERT_TRUE(BootToApp());
  StepFrames(2);
  Records().clear();
  engine_->SendApplicationQuit();
  engine_.reset();
  EXPECT_THAT(Records(), ::testing::ElementsAre("OnApplicationQuit", "OnDisable", "UnInit",
                                                "v1 component OnDisable", "v1 enable false",
                                                "v1 component OnDestroy"));
  EXPECT_TRUE(log_->Texts(engine::LogLevel::Error).empty())
      << ::testing::PrintToString(log_->Texts(engine::LogLevel::Error));
}

}  // namespace
}  // namespace eh::boot
