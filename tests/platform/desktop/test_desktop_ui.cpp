// The desktop's alert dialogs, notifications and UI thread.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/Log.h"
#include "platform/desktop/DesktopAlertDialogs.h"
#include "platform/desktop/DesktopNotifications.h"
#include "platform/desktop/DesktopUiThread.h"

namespace eh::platform {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Both actions write into the caller's `pressed` by reference, so that vector must still exist
// when a button is pressed.
engine::Alert TwoButtons(std::vector<std::string>& pressed) {
  return {"Update",
          "A new version is out",
          {"OK", [&] { pressed.push_back("OK"); }},
          engine::AlertButton{"Later", [&] { pressed.push_back("Later"); }}};
}

TEST(DesktopAlertsTest, ADialogIsLoggedAndStaysOpenUntilAButtonIsPressed) {
  auto log = engine::LogCapture::Start();
  DesktopAlertDialogs alerts;
  std::vector<std::string> pressed;
  alerts.Show(TwoButtons(pressed));
  // One button only, and without an action: the second button is optional and so is a button's
  // action.
  alerts.Show({"Offline", "No connection", {"Retry", nullptr}, std::nullopt});
  EXPECT_THAT(log->Texts(engine::LogLevel::Info),
              ElementsAre("Alert: Update - A new version is out [OK] [Later]",
                          "Alert: Offline - No connection [Retry]"));
  // Ends the test on a wrong count, as the next line indexes into the list.
  ASSERT_EQ(alerts.Shown().size(), 2u);
  EXPECT_EQ(alerts.Shown()[0].title, "Update");
  EXPECT_THAT(pressed, IsEmpty());
}

TEST(DesktopAlertsTest, PressingDismissesTheOldestDialogThenRunsOnlyThatButtonsAction) {
  struct Case {
    const char* name;
    bool twoButtons;
    bool positive;
    // What Press should answer: whether there was a dialog with such a button to press.
    bool pressedOk;
    std::vector<std::string> pressed;
    size_t stillOpen;
  };
  const Case cases[] = {
      {"positive of two", true, true, true, {"OK"}, 0},
      {"negative of two", true, false, true, {"Later"}, 0},
      {"negative of a one-button dialog", false, false, false, {}, 1},
      {"positive without an action only dismisses", false, true, true, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DesktopAlertDialogs alerts;
    std::vector<std::string> pressed;
    if (c.twoButtons)
      alerts.Show(TwoButtons(pressed));
    else
      alerts.Show({"Offline", "No connection", {"Retry", nullptr}, std::nullopt});
    // In the one-button case the negative press finds no button, so it answers false and the
    // dialog stays open.
    EXPECT_EQ(alerts.Press(c.positive), c.pressedOk);
    EXPECT_EQ(pressed, c.pressed);
    EXPECT_EQ(alerts.Shown().size(), c.stillOpen);
  }
  EXPECT_FALSE(DesktopAlertDialogs().Press(true)) << "no dialog open";
}

// The action runs on the pressing thread (the UI thread's stand-in), and may show the
// next dialog from there.
TEST(DesktopAlertsTest, TheActionRunsOnThePressingThreadAndMayShowAnotherDialog) {
  DesktopAlertDialogs alerts;
  std::thread::id ranOn;
  alerts.Show({"First",
               "",
               {"Next",
                [&] {
                  ranOn = std::this_thread::get_id();
                  // Show is called while Press is still running the action, so Press must not hold
                  // a lock that Show needs. The first dialog must be gone by then, as only
                  // "Second" may be left at the end.
                  alerts.Show({"Second", "", {"OK", nullptr}, std::nullopt});
                }},
               std::nullopt});
  std::thread ui([&] { EXPECT_TRUE(alerts.Press(true)); });
  // Read before the join, because a joined thread object no longer has the id. `ranOn` is read
  // only after the join, so it needs no lock.
  const std::thread::id uiId = ui.get_id();
  ui.join();
  EXPECT_EQ(ranOn, uiId);
  ASSERT_EQ(alerts.Shown().size(), 1u);
  EXPECT_EQ(alerts.Shown()[0].title, "Second");
}

TEST(DesktopNotificationsTest, ScheduledNotificationsAreLoggedKeptAndCancelled) {
  auto log = engine::LogCapture::Start();
  DesktopNotifications n;
  // Ids count up from 1 in the order of scheduling, whatever the delay.
  EXPECT_EQ(n.Schedule({60, "Energy", "Your energy is full"}), 1);
  EXPECT_EQ(n.Schedule({3600, "Chest", "A chest is ready"}), 2);
  EXPECT_EQ(n.Schedule({10, "Raid", "The raid starts"}), 3);
  n.Cancel(2);
  // The cancel is logged even so, as the expected lines below show.
  n.Cancel(42);  // not scheduled: no error
  std::vector<int> ids;
  for (const auto& e : n.Scheduled()) ids.push_back(e.id);
  EXPECT_THAT(ids, ElementsAre(1, 3));
  // With 2 cancelled, the entry at index 1 is the one with id 3.
  EXPECT_EQ(n.Scheduled()[1].notification.title, "Raid");
  n.CancelAll();
  EXPECT_THAT(n.Scheduled(), IsEmpty());
  // CancelAll empties the list but does not reset the counter.
  EXPECT_EQ(n.Schedule({5, "Again", "After a cancel"}), 4) << "ids are never reused";
  EXPECT_THAT(log->Texts(),
              ElementsAre("Local notification 1 in 60 s: Energy - Your energy is full",
                          "Local notification 2 in 3600 s: Chest - A chest is ready",
                          "Local notification 3 in 10 s: Raid - The raid starts",
                          "Local notification 2 cancelled", "Local notification 42 cancelled",
                          "Local notifications cancelled",
                          "Local notification 4 in 5 s: Again - After a cancel"));
}

TEST(DesktopNotificationsTest, ThereIsNoPushToken) {
  DesktopNotifications n;
  bool called = false;
  // Setting the listener must not call it, as there is no token to report.
  n.SetPushTokenListener([&](const std::string&) { called = true; });
  EXPECT_EQ(n.PushToken(), std::nullopt);
  EXPECT_FALSE(called);
}

TEST(DesktopUiThreadTest, TasksRunInOrderOnAThreadOfTheirOwn) {
  DesktopUiThread ui;
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  // `i` is captured by value: the tasks may run after the loop has moved on, and a reference would
  // then show a later number or a variable that is gone.
  for (int i = 0; i < 5; ++i)
    ui.Post([&, i] {
      order.push_back(i);
      threads.push_back(std::this_thread::get_id());
    });
  // Waits for the posted tasks, so the two vectors can be read here without a lock.
  ui.Drain();
  EXPECT_THAT(order, ElementsAre(0, 1, 2, 3, 4));
  for (auto id : threads) {
    EXPECT_EQ(id, ui.ThreadId());
    EXPECT_NE(id, std::this_thread::get_id());
  }
}

TEST(DesktopUiThreadTest, AThrowingTaskIsDroppedSilentlyAndTheNextOneRuns) {
  auto log = engine::LogCapture::Start();
  DesktopUiThread ui;
  bool ran = false;
  // An exception leaving a thread's function would end the whole process, so the UI thread has to
  // catch it around each task.
  ui.Post([] { throw std::runtime_error("boom"); });
  ui.Post(nullptr);  // nothing to run: ignored
  ui.Post([&] { ran = true; });
  ui.Drain();
  EXPECT_TRUE(ran);
  EXPECT_THAT(log->Texts(), IsEmpty());
}

// Posted from the UI thread itself, a task runs at once, inside the Post call.
TEST(DesktopUiThreadTest, PostingOnTheUiThreadRunsTheTaskAtOnce) {
  DesktopUiThread ui;
  std::vector<std::string> steps;
  ui.Post([&] {
    steps.push_back("outer");
    // If this were queued instead, "after inner" would come before "inner".
    ui.Post([&] { steps.push_back("inner"); });
    steps.push_back("after inner");
  });
  ui.Drain();
  EXPECT_THAT(steps, ElementsAre("outer", "inner", "after inner"));
}

// Going away, it lets the running task finish before the thread is gone.
TEST(DesktopUiThreadTest, DestructionWaitsForTheRunningTask) {
  // `started` shows that the task is running before the destructor begins; `release` holds it
  // there until another thread lets go. Both are declared outside the block, so they outlive the
  // UI thread that uses them.
  std::latch started(1), release(1);
  std::atomic<int> finished{0};
  std::thread releaser;
  {
    DesktopUiThread ui;
    ui.Post([&] {
      started.count_down();
      release.wait();
      ++finished;
    });
    // Without this wait the destructor could begin before the task had been picked up, and the
    // test would not show a running task being waited for.
    started.wait();
    // This thread is about to block in the destructor at the end of the block, so the release has
    // to come from another one.
    releaser = std::thread([&] { release.count_down(); });
  }
  releaser.join();
  // `ui` is already destroyed here, so a count of 1 means its destructor returned only after the
  // task was done.
  EXPECT_EQ(finished, 1);
}

}  // namespace
}  // namespace eh::platform
