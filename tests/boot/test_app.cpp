/*
 * Runs the App component alone on an engine, with no boot scene, and checks what it passes on to
 * the main script. The fixture packages a script whose MainValue functions record their calls
 * through TestRecord, so the Records list shows what reached Lua and in which order. Tests create
 * the component, usually wait until its script object has arrived from the archive, and then drive
 * frames and application events by hand.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ChainFixture.h"

namespace eh::boot {
namespace {

using testing::ChainTest;
using ::testing::ElementsAre;
using testing::Records;

class AppTest : public ChainTest {
 protected:
  void SetUp() override {
    ChainTest::SetUp();
    WritePackagedArchive({Module("LuaMain", RecordingMain())});
    MakeEngine();
  }
  App& CreateApp() {
    auto& app = engine_->CreateSceneObject("App").AddComponent<App>();
    return app;
  }
  // Steps zero-length frames until the main script delivered its object, so the frame
  // accounting starts from nothing.
  void WaitForScriptObject(App& app) {
    // The archive loads in real time on worker threads, so the limit is wall time and not a frame
    // count. The asserts below leave only this helper, not the calling test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!app.MainScriptValue() && std::chrono::steady_clock::now() < deadline) {
      engine_->Step(0);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_NE(app.MainScriptValue(), nullptr);
    ASSERT_EQ(app.PendingDuration(), 0.0f);
    Records().clear();
  }
};

// Time adds up over frames, and a frame that brings the sum above 1.0 takes off exactly one
// second. With 2.5 then 0.1, the first frame leaves 1.5, the second makes 1.6 and leaves 0.6.
TEST_F(AppTest, CollectionStepOnceASecondWithCarryOver) {
  struct Case {
    const char* name;
    std::vector<float> deltas;
    float left;  // what is carried over after the last frame
  } cases[] = {
      {"0.4 s frames: the third frame runs the step", {0.4f, 0.4f}, 0.8f},
      {"0.4 s frames, three of them", {0.4f, 0.4f, 0.4f}, 0.2f},
      {"one 2.5 s frame runs one step only", {2.5f}, 1.5f},
      {"the surplus runs another step on the next frame", {2.5f, 0.1f}, 0.6f},
      {"exactly 1.0 is not more than 1.0", {0.5f, 0.5f}, 1.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& app = CreateApp();
    WaitForScriptObject(app);
    for (float d : c.deltas) engine_->Step(d);
    EXPECT_NEAR(app.PendingDuration(), c.left, 1e-5f);
    engine_->Destroy(app.Owner());
    // Lets the destroy finish before the next case creates its own App, without adding time.
    engine_->Step(0);
  }
}

TEST_F(AppTest, ForwardsFramesBackKeyDisableAndDestroy) {
  auto& app = CreateApp();
  WaitForScriptObject(app);
  engine_->PressBackKey();
  engine_->Step(0.25);
  app.SetEnabled(false);
  engine_->Destroy(app.Owner());
  engine_->Step(0.25);
  // The back key comes before the update of the same frame. The second step adds no Update because
  // the component is disabled by then, and OnDisable is not repeated on destroy.
  EXPECT_THAT(Records(), ElementsAre("OnKeyBack", "Update:0.25", "OnDisable", "UnInit"));
  EXPECT_EQ(App::Instance, nullptr);
}

TEST_F(AppTest, PauseAndQuitAreLoggedThenForwarded) {
  auto& app = CreateApp();
  WaitForScriptObject(app);
  log_->Clear();
  engine_->SendApplicationPause(true);
  engine_->SendApplicationPause(false);
  engine_->SendApplicationQuit();
  // No frame is stepped here, so logging and forwarding both happen inside the Send calls.
  EXPECT_THAT(log_->Texts(), ElementsAre(" OnApplicationPause( True )",
                                         " OnApplicationPause( False )", " OnApplicationQuit()"));
  EXPECT_THAT(Records(), ElementsAre("OnApplicationPause:true", "OnApplicationPause:false",
                                     "OnApplicationQuit"));
}

TEST_F(AppTest, NothingIsForwardedWhileTheMainScriptStarts) {
  auto& app = CreateApp();
  auto keep = app.shared_from_this();  // looked at after its destroy
  engine_->PressBackKey();
  engine_->Step(0.1);  // Start ran; the archive is still loading
  engine_->SendApplicationPause(true);
  EXPECT_EQ(app.MainScriptValue(), nullptr);
  EXPECT_TRUE(log_->Texts(engine::LogLevel::Error).empty());
  // Destroyed before the script object arrived: no UnInit, the environment goes anyway.
  engine_->Destroy(app.Owner());
  engine_->Step(0.1);
  EXPECT_EQ(std::count(Records().begin(), Records().end(), "UnInit"), 0);
  EXPECT_EQ(app.LuaMainEnv(), nullptr);
}

TEST_F(AppTest, ScriptErrorsAreLoggedAndTheNextFrameStartsAfresh) {
  // Replaces the archive from SetUp before the App exists to load it. The extra code runs after
  // the MainValue table is built, so its Update overrides the recording one.
  WritePackagedArchive({Module("LuaMain", RecordingMain(R"(
      local n = 0
      MainValue.Update = function(self, dt)
        n = n + 1
        if n == 1 then error("update failed") end
        TestRecord("update " .. n)
      end)"))});
  auto& app = CreateApp();
  WaitForScriptObject(app);
  engine_->Step(0.1);
  engine_->Step(0.1);
  EXPECT_TRUE(log_->ContainsSubstring("update failed"));
  // The counter keeps its value across the error: the first call raises it to 1 and fails, the
  // second records 2.
  EXPECT_THAT(Records(), ElementsAre("update 2"));
}

TEST_F(AppTest, PersistsAndStartsTheWorkQueue) {
  auto& app = CreateApp();
  engine_->Step(0.1);
  EXPECT_TRUE(app.Owner().IsPersistent());
  EXPECT_NE(engine_->Find("Loom"), nullptr);
  EXPECT_EQ(engine_->TargetFrameRate(), 60);
  EXPECT_EQ(App::Instance, &app);
}

}  // namespace
}  // namespace eh::boot
