// Local notifications on both paths, the stored ids, and the push token.
#include <gmock/gmock.h>

#include <thread>

#include "platform/NativeHelper.h"
#include "tests/platform/android/AndroidFixture.h"

namespace eh::platform::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST_F(AndroidTest, InitNotificationChoosesThePathByApiLevel) {
  struct Case {
    int api;
    bool current;
    std::vector<std::string> records;
  };
  const Case cases[] = {
      {25, false, {"legacy notifications initialised: icon 0x7f080001, colour 0xFFDD4C06"}},
      {26, true, {}},
      {33, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.api);
    DeviceProfile p;
    p.apiLevel = c.api;
    SetUpPhone(p);
    AndroidHelper::isDebug();
    log_->Clear();
    NativeHelper::InitNotification();
    EXPECT_THAT(log_->Texts(engine::LogLevel::Error),
                ElementsAre("Build.VERSION.SDK_INT = " + std::to_string(c.api)));
    EXPECT_EQ(AndroidHelper::isAndroidO(), c.current);
    EXPECT_EQ(DeviceSimulator::Records(), c.records);
  }
}

TEST_F(AndroidTest, BeforeInitNotificationEveryDeviceTakesTheLegacyPath) {
  AndroidHelper::SendLocalNotification(60, "Chest", "ready", 7);
  AndroidHelper::CancelLocalNotification();
  EXPECT_THAT(DeviceSimulator::Records(),
              ElementsAre("legacy notification 7 in 60 s: Chest - ready",
                          "legacy notifications cancelled (128)"));
  EXPECT_FALSE(Prefs().HasKey("notificationId"));
  // Legacy failures are caught and logged.
  DeviceProfile p;
  p.fail = {"LocalNotificationHelper.SendLocalNotification"};
  SetUpPhone(p);
  AndroidHelper::isDebug();
  log_->Clear();
  NativeHelper::SendLocalNotification(60, "a", "b", 1);
  ASSERT_EQ(log_->Texts().size(), 1u);
  EXPECT_THAT(log_->Texts()[0],
              ::testing::StartsWith("Exception:java.lang.RuntimeException: simulated failure"));
}

TEST_F(AndroidTest, TheCurrentPathRecordsEveryIdAndCancelsThemAgain) {
  DeviceProfile p;
  p.apiLevel = 26;
  p.firstNotificationId = 3;
  SetUpPhone(p);
  AndroidHelper::InitNotification();
  DeviceSimulator::ClearRecords();
  AndroidHelper::SendLocalNotification(60, "One", "first", 99);
  AndroidHelper::SendLocalNotification(120, "Two", "second", 99);
  NativeHelper::SendLocalNotification(180, "Three", "third", 99);
  EXPECT_EQ(Prefs().GetString("notificationId"), "3|4|5");
  EXPECT_THAT(AndroidHelper::cacheLocalNotificationId(), ElementsAre(3, 4, 5));
  EXPECT_THAT(DeviceSimulator::Records(),
              ElementsAre("notification channel default created: Game notifications, importance 3",
                          "notification 3 scheduled in 60 s: One - first [sound vibrate]",
                          "notification 4 scheduled in 120 s: Two - second [sound vibrate]",
                          "notification 5 scheduled in 180 s: Three - third [sound vibrate]"));

  // A restart: the list is empty, and the first scheduling rewrites the entry.
  AndroidHelper::ResetForTests();
  p.firstNotificationId = 9;
  DeviceSimulator::Start(p, false);
  AndroidHelper::InitNotification();
  AndroidHelper::SendLocalNotification(60, "Nine", "ninth", 0);
  EXPECT_EQ(Prefs().GetString("notificationId"), "9");

  // Stored text with an empty piece and one that is no number: both skipped. 9 is in the
  // list and read back, so it is cancelled twice.
  Prefs().SetString("notificationId", "3||x|5|9");
  DeviceSimulator::ClearRecords();
  NativeHelper::CancelLocalNotification();
  EXPECT_THAT(DeviceSimulator::Records(),
              ElementsAre("all notifications cancelled", "notification 9 cancelled",
                          "notification 3 cancelled", "notification 5 cancelled",
                          "notification 9 cancelled"));
  EXPECT_EQ(Prefs().GetString("notificationId"), "");
  EXPECT_THAT(AndroidHelper::cacheLocalNotificationId(), IsEmpty());

  // Errors on this path reach the caller; the stored entry is already empty then.
  AndroidHelper::SendLocalNotification(60, "Ten", "tenth", 0);
  p.fail = {"NotificationScheduler.cancel"};
  DeviceSimulator::Start(p, false);
  EXPECT_THROW(AndroidHelper::CancelLocalNotification(), java::JavaException);
  EXPECT_EQ(Prefs().GetString("notificationId"), "");
  EXPECT_THAT(AndroidHelper::cacheLocalNotificationId(),
              ElementsAre(10, 10));  // scheduled, and read back
}

// The phone shows a notification when its time comes on the phone's clock, in the
// foreground too; a cancelled one never shows; from API level 26 only on a channel the
// app created, which the host does once before its first notification.
TEST_F(AndroidTest, NotificationsShowWhenDueOnTheirChannelAndCancelledOnesNever) {
  struct Case {
    const char* name;
    int apiLevel;
    const char* before;  // "" or a channel the game's own Java code made first
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {"API 26: on the host's channel",
       26,
       "",
       {"notification 1 shown: Soon - now", "notification 3 shown: Later - after"}},
      {"API 25: the companion plugin, no channel",
       25,
       "",
       {"legacy notification 1 shown: Soon - now", "legacy notification 3 shown: Later - after"}},
      {"API 26: the channel blocked (importance 0)",
       26,
       "blocked",
       {"notification 1 not shown: channel default is blocked",
        "notification 3 not shown: channel default is blocked"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceProfile p;
    p.apiLevel = c.apiLevel;
    p.clockRate = 1e6;  // a phone's hour in a few milliseconds
    SetUpPhone(p);
    if (std::string(c.before) == "blocked")
      java::JavaObject::Class("org.emberhost.notify.NotificationScheduler")
          .CallStatic("registerChannel", "default", "Game notifications", 0);
    AndroidHelper::InitNotification();
    AndroidHelper::SendLocalNotification(1, "Soon", "now", 1);
    AndroidHelper::SendLocalNotification(3600 * 24 * 365, "Next year", "not yet", 2);
    AndroidHelper::SendLocalNotification(5, "Later", "after", 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // 20,000 s on the phone
    DeviceSimulator::ClearRecords();
    DeviceSimulator::Advance(0);
    EXPECT_EQ(DeviceSimulator::Records(), c.shown);
    AndroidHelper::CancelLocalNotification();
    DeviceSimulator::ClearRecords();
    DeviceSimulator::Advance(0);
    EXPECT_THAT(DeviceSimulator::Records(), IsEmpty()) << "shown once; the cancelled one never";
  }
}

// A notification sent to a channel nobody created is dropped with the platform's warning.
TEST_F(AndroidTest, ANotificationOnAChannelThatDoesNotExistIsDropped) {
  DeviceProfile p;
  p.clockRate = 1e6;
  SetUpPhone(p);
  java::JavaObject config = java::JavaObject::New("org.emberhost.notify.NotificationConfig");
  config.Call("setTitle", "Lost");
  config.Call("setChannel", "nowhere");
  const int id = java::JavaObject::Class("org.emberhost.notify.NotificationScheduler")
                     .CallStatic<int>("schedule", config);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  DeviceSimulator::Advance(0);
  EXPECT_THAT(
      DeviceSimulator::Records(),
      ElementsAre(
          "notification " + std::to_string(id) + " scheduled in 0 s: Lost - ",
          "warning: No Channel found for pkg=com.tolvern.emberwatch, channelId=nowhere, id=" +
              std::to_string(id) + ": the notification is dropped"));
}

TEST_F(AndroidTest, ThePushTokenArrivesAtOnceAndItsRefreshesOnTheFrameLoopLater) {
  struct Case {
    const char* name;
    int playStatus;
    std::optional<std::string> token;
    std::vector<std::string> atOnce;
  };
  const Case cases[] = {
      {"token present", 0, "tok-1", {"tok-1"}},
      {"no token yet", 0, std::nullopt, {}},
      {"no Play services: never called", 1, "tok-1", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceProfile p;
    p.playServicesStatus = c.playStatus;
    p.pushToken = c.token;
    SetUpPhone(p);
    AndroidHelper::isDebug();
    log_->Clear();
    std::vector<std::string> got;
    std::vector<bool> onLoop;
    NativeHelper::InitRemoteNotification([&](const std::string& t) {
      got.push_back(t);
      onLoop.push_back(engine::Engine::OnFrameLoop());
    });
    EXPECT_EQ(got, c.atOnce);
    std::vector<std::string> expectLog = {
        "InitRemoteNotification",
        "isGooglePlayServicesAvailable : " + std::to_string(c.playStatus)};
    if (c.playStatus == 0) expectLog.push_back("com.tolvern.FcmHelper.GetToken");
    EXPECT_EQ(log_->Texts(), expectLog);

    // A refresh later arrives on the plugin's thread and reaches the callback on a frame.
    DeviceSimulator::RefreshToken("tok-2");
    EXPECT_EQ(got, c.atOnce);
    Step();
    std::vector<std::string> after = c.atOnce;
    if (c.playStatus == 0) after.push_back("tok-2");
    EXPECT_EQ(got, after);
    for (bool b : onLoop) EXPECT_TRUE(b);
  }
}

}  // namespace
}  // namespace eh::platform::testing
