// The engine facilities as scripts reach them: Debug, Time, Application, PlayerPrefs and
// WebRequest (completion callbacks and waits from a script routine).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ChainFixture.h"
#include "engine/Preferences.h"
#include "script/lua/LuaEnv.h"
#include "script/lua/LuaRoutine.h"
#include "tests/script/ScriptError.h"

namespace eh::boot {
namespace {

using ::testing::ElementsAre;
using testing::ChainTest;
using testing::Records;

class FacilitiesTest : public ChainTest {
 protected:
  void SetUp() override {
    ChainTest::SetUp();
    host_ = &MakeEngineWithHost();
    env_ = std::make_unique<script::LuaEnv>();
  }
  void TearDown() override {
    env_.reset();
    ChainTest::TearDown();
  }
  testing::RoutineHost* host_ = nullptr;
  std::unique_ptr<script::LuaEnv> env_;
};

TEST_F(FacilitiesTest, LogTimeAndApplication) {
  engine_->Step(0.5);
  env_->DoString(R"(
    Debug.Log("i") Debug.LogWarning("w") Debug.LogError("e")
    TestRecord(string.format("%.1f %d", Time.time, Time.frameCount))
    TestRecord(Application.persistentDataPath)
    Application.targetFrameRate = 30
    Application.Quit()
  )");
  EXPECT_THAT(log_->Texts(engine::LogLevel::Warning), ElementsAre("w"));
  EXPECT_THAT(log_->Texts(engine::LogLevel::Error), ElementsAre("e"));
  EXPECT_THAT(Records(), ElementsAre("0.5 1", (root_ / "data").string()));
  EXPECT_EQ(engine_->targetFrameRate(), 30);
  EXPECT_TRUE(engine_->quitRequested());
}

TEST_F(FacilitiesTest, PlayerPrefsKeepAbsentApartFromEmpty) {
  env_->DoString(R"(
    TestRecord(tostring(PlayerPrefs.HasKey("k")) .. ":" .. PlayerPrefs.GetString("k", "dflt"))
    PlayerPrefs.SetString("k", "")
    TestRecord(tostring(PlayerPrefs.HasKey("k")) .. ":[" .. PlayerPrefs.GetString("k", "dflt") .. "]")
    PlayerPrefs.DeleteAll()
    TestRecord(tostring(PlayerPrefs.HasKey("k")))
  )");
  EXPECT_THAT(Records(), ElementsAre("false:dflt", "true:[]", "false"));
}

TEST_F(FacilitiesTest, WebRequestCallbackAndRoutineWait) {
  Write(AssetsDir() / "data.bin", std::string("a\0b", 3));
  env_->SetGlobal("DATA", (AssetsDir() / "data.bin").string());
  env_->DoString(R"(
    WebRequest.Get(DATA):OnComplete(function(r)
      TestRecord("callback " .. #r.bytes .. " " .. r.error)
    end)
    WebRequest.Get(DATA .. ".missing"):OnComplete(function(r)
      TestRecord("missing " .. tostring(r.error ~= "") .. " " .. #r.bytes)
    end)
    RUN = function()
      local req = WebRequest.Get(DATA)
      coroutine.yield(req)
      TestRecord("waited " .. tostring(req.isDone) .. " " .. #req.text)
    end
  )");
  host_->StartRoutine(engine::RunSteps(
      std::make_shared<script::CoroutineSteps>(env_->GetGlobal<script::LuaFunction>("RUN"))));
  ASSERT_TRUE(StepUntil([] { return Records().size() == 3; }));
  std::vector<std::string> got = Records();
  std::sort(got.begin(), got.end());
  EXPECT_THAT(got, ElementsAre("callback 3 ", "missing true 0", "waited true 3"));
}

}  // namespace
}  // namespace eh::boot

namespace eh::boot {
namespace {

// Classes no prepared table lists resolve by name on first use.
TEST_F(FacilitiesTest, GenericAccessResolvesHostClassesByName) {
  net::Loom::Initialize();
  env_->DoString(R"(
    TestRecord(tostring(Game.Type.ConstValue.IsSimulateMode))
    TestRecord(tostring(Main.runHotfix) .. " " .. tostring(App.Instance))
    Loom.QueueOnMainThread(function() TestRecord("queued ran") end)
    TestRecord(tostring(NoSuchHostClass))
  )");
  engine_->Step(0.1);
  EXPECT_THAT(Records(), ElementsAre("false", "false nil", "nil", "queued ran"));
}

}  // namespace
}  // namespace eh::boot

namespace eh::boot {
namespace {

// The work queue's script forms: (action), (action, param) and (action, param, time); the
// action receives the parameter.
TEST_F(FacilitiesTest, LoomQueuesScriptActionsWithTheirParameter) {
  net::Loom::Initialize();
  engine_->Step(1.0);
  env_->DoString(R"(
    Loom.QueueOnMainThread(function(p) TestRecord("later " .. tostring(p)) end, 7, 0.5)
    Loom.QueueOnMainThread(function(p) TestRecord("nil param waits " .. tostring(p)) end, nil, 0.25)
    Loom.QueueOnMainThread(function(p) TestRecord("param " .. tostring(p)) end, "x")
    Loom.QueueOnMainThread(function(...) TestRecord("plain " .. select("#", ...)) end)
    Loom.QueueOnMainThread(function(p) TestRecord("at once " .. p.k) end, {k = "table"}, 0)
  )");
  EXPECT_EQ(script::testing::ErrorOf(*env_, "Loom.QueueOnMainThread(print, 1, 2, 3)"),
            "[string \"t\"]:1: too many arguments to 'Loom.QueueOnMainThread' (4 given, takes at most 3)");
  EXPECT_EQ(script::testing::ErrorOf(*env_, "Loom.QueueOnMainThread(print, 1, 'soon')"),
            "[string \"t\"]:1: bad argument #3 to 'Loom.QueueOnMainThread' (number expected, got string)");
  // An item due at NaN seconds would never run.
  EXPECT_EQ(script::testing::ErrorOf(*env_, "Loom.QueueOnMainThread(print, 1, 0/0)"),
            "[string \"t\"]:1: bad argument #3 to 'Loom.QueueOnMainThread' (NaN is not a number of seconds)");
  engine_->Step(0.125);
  EXPECT_THAT(Records(), ElementsAre("param x", "plain 0", "at once table"));
  engine_->Step(0.125);
  EXPECT_THAT(Records(), ElementsAre("param x", "plain 0", "at once table", "nil param waits nil"));
  engine_->Step(0.25);
  EXPECT_THAT(Records(), ElementsAre("param x", "plain 0", "at once table", "nil param waits nil", "later 7"));
}

}  // namespace
}  // namespace eh::boot
