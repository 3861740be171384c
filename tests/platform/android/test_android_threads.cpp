// Script actions that the platform calls on its UI thread or on Java threads: they run
// on the frame loop, while it may be busy in scripts, racing and deadlocking with nothing
// (run under ThreadSanitizer too).
#include <gmock/gmock.h>

#include <atomic>
#include <thread>

#include "tests/platform/android/AndroidScriptFixture.h"

namespace eh::platform::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST_F(AndroidScriptTest, RunOnUiThreadHandsTheScriptActionToALaterFrame) {
  // The frame loop waits for the UI thread inside a script (a lock shared by the two
  // would deadlock here); the action calls back into the bridge.
  Run(R"(
    ran, activityClass = 0, nil
    AndroidHelper.RunOnUiThread(function()
      ran = ran + 1
      activityClass = AndroidHelper.GetCurrentActivity():ClassName()
    end)
    local sim = TestDevice.Class()
    JniHelper.JavaObjectCallStaticFunc(sim, "drainUiThread", {})
    ranDuringChunk = ran
  )");
  EXPECT_EQ(Global<int>("ranDuringChunk"), 0);
  Step();
  EXPECT_EQ(Global<int>("ran"), 1);
  EXPECT_EQ(Global<std::string>("activityClass"), "org.emberhost.player.EmberPlayerActivity");
}

TEST_F(AndroidScriptTest, AnActionThatFailsLeavesNoLogAndLaterActionsStillRun) {
  Run(R"(
    later = false
    AndroidHelper.RunOnUiThread(function() error("boom") end)
    AndroidHelper.RunOnUiThread(nil)
    AndroidHelper.RunOnUiThread(function() later = true end)
  )");
  DeviceSimulator::DrainUiThread();
  Step();
  EXPECT_TRUE(Global<bool>("later"));
  EXPECT_THAT(log_->Texts(), IsEmpty());
  EXPECT_THAT(DeviceSimulator::Records(), IsEmpty());  // the UI thread saw no crash
}

TEST_F(AndroidScriptTest, AlertButtonsPressedWhileTheFrameLoopIsBusyInScripts) {
  Run(R"(
    pressed = {}
    AndroidHelper.ShowAlert("Update", "Get it now", "OK", function() pressed[#pressed + 1] = "OK" end,
                            "Later", function() pressed[#pressed + 1] = "Later" end)
    AndroidHelper.ShowAlert("Offline", "No connection", "Retry", nil)
  )");
  // The user taps while the frame loop runs a script that keeps calling into Java.
  std::atomic<bool> go{false};
  std::thread user([&] {
    while (!go) std::this_thread::yield();
    EXPECT_TRUE(DeviceSimulator::PressDialogButton(false));  // negative of the first
    EXPECT_TRUE(DeviceSimulator::PressDialogButton(true));   // the second: no action
  });
  go = true;
  Run(R"(
    local sim = TestDevice.Class()
    spins = 0
    while JniHelper.JavaObjectCallStaticFuncInt(sim, "openDialogCount", {}) > 0 and spins < 5000000 do
      spins = spins + 1
    end
    pressedDuringChunk = #pressed
  )");
  user.join();
  EXPECT_EQ(Global<int>("pressedDuringChunk"), 0);
  Step();
  Run("joined = table.concat(pressed, ',')");
  EXPECT_EQ(Global<std::string>("joined"), "Later");
  EXPECT_THAT(DeviceSimulator::Records(),
              ElementsAre("dialog shown: Update - Get it now [OK] [Later]",
                          "dialog shown: Offline - No connection [Retry]",
                          "dialog button pressed: Later", "dialog dismissed: Update",
                          "dialog button pressed: Retry", "dialog dismissed: Offline"));
}

// As on a phone: the back key and a touch outside cancel a dialog unless it was made not
// cancelable; a cancel closes it without any button's action; with a dialog open the back
// key goes to the dialog, not to the game.
TEST_F(AndroidScriptTest, DialogsAreCancelledByTheBackKeyOrATouchOutsideUnlessNotCancelable) {
  struct Case {
    const char* name;
    const char* how;
    bool cancelable;
    std::vector<std::string> records;
  };
  const Case cases[] = {
      {"the back key", "back", true, {"dialog cancelled: Update", "dialog dismissed: Update"}},
      {"a touch outside",
       "outside",
       true,
       {"dialog cancelled: Update", "dialog dismissed: Update"}},
      {"not cancelable: the back key", "back", false, {"dialog stays open: Update (back)"}},
      {"not cancelable: a touch outside",
       "outside",
       false,
       {"dialog stays open: Update (outside)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUpPhone(DeviceProfile{});
    Run(R"(
      pressed = {}
      AndroidHelper.ShowAlert("Update", "Get it now", "OK", function() pressed[#pressed + 1] = "OK" end,
                              "Later", function() pressed[#pressed + 1] = "Later" end)
    )");
    if (!c.cancelable) {  // what a game's own Java code may do to the dialog it shows
      DeviceSimulator::DrainUiThread();
      java::JavaObject::Class("org.emberhost.simulator.Device")
          .CallStatic<java::JavaObject>("newestDialog")
          .Call<void>("setCancelable", false);
    }
    DeviceSimulator::ClearRecords();
    EXPECT_TRUE(DeviceSimulator::CancelDialog(c.how));
    Step();
    EXPECT_EQ(DeviceSimulator::Records(), c.records);
    Run("joined = table.concat(pressed, ',')");
    EXPECT_EQ(Global<std::string>("joined"), "");
    EXPECT_EQ(DeviceSimulator::OpenDialogCount(), c.cancelable ? 0 : 1);
  }
  SetUpPhone(DeviceProfile{});
  EXPECT_FALSE(DeviceSimulator::CancelDialog("back"));  // no dialog: the game's key
}

TEST_F(AndroidScriptTest, WithADialogOpenTheBackKeyGoesToTheDialog) {
  engine_->SetBackKeyTaker([] { return DeviceSimulator::CancelDialog("back"); });
  Run(R"(AndroidHelper.ShowAlert("Quit?", "Leave the game", "Yes", nil))");
  DeviceSimulator::DrainUiThread();
  engine_->PressBackKey();
  Step();
  EXPECT_FALSE(engine_->BackKeyDown());
  EXPECT_EQ(DeviceSimulator::OpenDialogCount(), 0);
  engine_->PressBackKey();  // no dialog now: the game sees it
  Step();
  EXPECT_TRUE(engine_->BackKeyDown());
  engine_->SetBackKeyTaker({});
}

TEST_F(AndroidScriptTest, ARefreshedTokenReachesTheScriptOnAFrame) {
  DeviceProfile p;
  p.pushToken = "first";
  SetUpPhone(p);
  Run(R"(
    tokens = {}
    NativeHelper.InitRemoteNotification(function(t) tokens[#tokens + 1] = t end)
  )");
  std::thread plugin([] { DeviceSimulator::RefreshToken("second"); });
  plugin.join();
  Run("joined = table.concat(tokens, ',')");
  EXPECT_EQ(Global<std::string>("joined"), "first");
  Step();
  Run("joined = table.concat(tokens, ',')");
  EXPECT_EQ(Global<std::string>("joined"), "first,second");
}

TEST_F(AndroidScriptTest, ScriptsReachTheClassesByName) {
  Run(R"(
    platformName = NativeHelper.GetPlatform()
    android = NativeHelper.isAndroid
    bundle = AndroidHelper.GetBundleId()
    att = ATTAuth.GetAppTrackingAuthorizationStatus()
    ios = iOSHelper.GetBundleId()
    AndroidHelper.CopyTextToClipboard("from script")
    ok, err = pcall(JniHelper.JavaObjectGetStaticInt, nil, "SDK_INT")
  )");
  DeviceSimulator::DrainUiThread();
  EXPECT_EQ(Global<std::string>("platformName"), "Android");
  EXPECT_TRUE(Global<bool>("android"));
  EXPECT_EQ(Global<std::string>("bundle"), "com.tolvern.emberwatch");
  EXPECT_EQ(Global<int>("att"), 0);
  Run("iosIsNil = ios == nil");
  EXPECT_TRUE(Global<bool>("iosIsNil"));
  EXPECT_EQ(DeviceSimulator::ClipboardText(), "from script");
  EXPECT_FALSE(Global<bool>("ok"));
  EXPECT_THAT(Global<std::string>("err"), ::testing::HasSubstr("null handle"));
}

}  // namespace
}  // namespace eh::platform::testing
