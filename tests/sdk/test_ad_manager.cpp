// AdManager over the simulated ad SDK, stepped on the frame clock.
#include <gmock/gmock.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/Error.h"
#include "sdk/AdManager.h"
#include "tests/sdk/SdkFixture.h"

namespace eh::sdk::testing {
namespace {

using ::testing::ElementsAreArray;
using Outcome = SimulatedAdSettings::Outcome;

// Drives AdManager through the simulated ad SDK and checks what it subscribes to, when it pays a
// reward and when its playing flag clears. Settings a test needs go in with UseAds before Ready,
// because Initialized sets up and subscribes on the SDK installed at that moment. Shows and raised
// events are followed by Step or StepFor before their outcome is checked. Where a table plays one
// show per case, the case ends by destroying the manager's owner and stepping once, so that the
// next case begins without its flag, callback or subscriptions.
std::vector<std::string> SubscribeRecords(const std::vector<std::string>& records) {
  std::vector<std::string> out;
  for (const auto& r : records)
    if (r.rfind("Subscribe ", 0) == 0) out.push_back(r);
  return out;
}

class AdManagerTest : public SdkTest {
 protected:
  // Initialises the manager on the SDK installed now, so a test with its own settings calls UseAds
  // first. Without the step no video would count as available yet, and ShowRewardedVideo would
  // drop the request.
  AdManager& Ready() {
    AdManager& m = AdManager::Instance();
    m.Initialized();
    Step();  // the SDK's first dispatch: availability
    return m;
  }
  // The callback holds n by reference, so the counter has to outlive each step in which the
  // manager could still call it. The loops below keep counters per case and destroy the manager
  // before those go out of scope.
  std::function<void()> Counter(int& n) {
    return [&n] { ++n; };
  }
};

TEST_F(AdManagerTest, InitializedSetsTheKeyInitialisesAndSubscribesInTableOrder) {
  AdManager::appKey = "fffffffff";  // replaced by the configured key
  EXPECT_EQ(AdManager::uniqueUserId, "test");
  AdManager& m = AdManager::Instance();
  m.Initialized();
  EXPECT_EQ(AdManager::appKey, kKey);
  EXPECT_EQ(ads_->AppKey(), kKey);
  // Stops the test here if the list is too short, since the next two lines index it directly.
  ASSERT_GE(ads_->Records().size(), 2u);
  EXPECT_EQ(ads_->Records()[0], "Init");
  EXPECT_EQ(ads_->Records()[1], "SetClientSideRewardCallbacks true");
  // The order matters as well as the names. RewardedVideoClosed stands in the list twice because
  // two separate handlers are subscribed to it, one on each side of
  // RewardedVideoAvailabilityChanged. Adding or moving a subscription means changing this list and
  // the count of 27 in the next test.
  const std::vector<std::string> want = {
      "Subscribe BannerLoaded",
      "Subscribe BannerLoadFailed",
      "Subscribe BannerClicked",
      "Subscribe BannerScreenPresented",
      "Subscribe BannerScreenDismissed",
      "Subscribe BannerLeftApplication",
      "Subscribe InterstitialReady",
      "Subscribe InterstitialLoadFailed",
      "Subscribe InterstitialShowSucceeded",
      "Subscribe InterstitialShowFailed",
      "Subscribe InterstitialClicked",
      "Subscribe InterstitialOpened",
      "Subscribe InterstitialClosed",
      "Subscribe RewardedVideoOpened",
      "Subscribe RewardedVideoClosed",
      "Subscribe RewardedVideoAvailabilityChanged",
      "Subscribe RewardedVideoClosed",
      "Subscribe RewardedVideoRewarded",
      "Subscribe RewardedVideoShowFailed",
      "Subscribe RewardedVideoClicked",
      "Subscribe ConsentViewAccepted",
      "Subscribe ConsentViewDismissed",
      "Subscribe ConsentViewLoadFailed",
      "Subscribe ConsentViewLoaded",
      "Subscribe ConsentViewShowFailed",
      "Subscribe ConsentViewShown",
      "Subscribe ImpressionDataReady",
  };
  EXPECT_THAT(SubscribeRecords(ads_->Records()), ElementsAreArray(want));
  // 2 + 27 = 29 records: besides the two set-up calls and the subscriptions, Initialized asks
  // nothing of the SDK, such as loading or showing an ad.
  EXPECT_EQ(ads_->Records().size(), 2u + want.size());
  EXPECT_FALSE(m.IsPlayRewardVideo());
  // The key is a setting, never a log line.
  for (const auto& line : log_->Texts()) EXPECT_EQ(line.find(kKey), std::string::npos) << line;
}

// A second Initialized initialises the SDK again but subscribes nothing more: one close
// must not pay twice.
TEST_F(AdManagerTest, ASecondInitializedDoesNotSubscribeAgain) {
  AdManager& m = Ready();
  m.Initialized();
  EXPECT_EQ(SubscribeRecords(ads_->Records()).size(), 27u);
  // Both handlers come from the first Initialized. A second round of subscribing would make this 4
  // and the count above 54.
  EXPECT_EQ(ads_->SubscriberCount(AdEvent::RewardedVideoClosed), 2);
  int paid = 0;
  m.ShowRewardedVideo(Counter(paid), "shop");
  StepFor(3);
  EXPECT_EQ(paid, 1);
}

TEST_F(AdManagerTest, AMissingOrMalformedKeyIsAnErrorAndTheSdkStaysUninitialised) {
  struct Case {
    const char* name;
    std::optional<std::string> key;
    const char* state;
  };
  // The last three keys are nine characters long, so a length check alone would accept them; they
  // have to be refused for the upper case, the g and the space. The state word separates a setting
  // that is absent from one that is present but unusable, and an empty text counts as the latter.
  const Case cases[] = {
      {"missing", std::nullopt, "missing"},
      {"empty", "", "malformed"},
      {"eight digits", "0a1b2c3d", "malformed"},
      {"ten digits", "0a1b2c3d4e", "malformed"},
      {"upper case", "0A1B2C3D4", "malformed"},
      {"not hexadecimal", "0a1b2c3dg", "malformed"},
      {"surrounded by a space", " 0a1b2c3d", "malformed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseAds({});
    log_->Clear();
    // A marker value: it must still be there afterwards, which shows that a refused key does not
    // overwrite the static.
    AdManager::appKey = "before";
    if (c.key)
      phone_.package->values[std::string(AdManager::kAppKeySetting)] = *c.key;
    else
      phone_.package->values.erase(std::string(AdManager::kAppKeySetting));
    AdManager::Instance().Initialized();
    EXPECT_FALSE(ads_->IsInitialized());
    EXPECT_TRUE(ads_->Records().empty());
    EXPECT_EQ(AdManager::appKey, "before");
    // The whole error list is compared, so there is exactly one error per attempt, and its text
    // gives the state of the key without quoting the value.
    EXPECT_EQ(log_->Texts(engine::LogLevel::Error),
              std::vector<std::string>{
                  std::string("AdManager: the package setting \"ad_app_key\" is ") + c.state +
                  "; it must be 9 lowercase hexadecimal digits. The ad SDK is not initialised"});
    EXPECT_FALSE(AdManager::Instance().IsRewardedVideoAvailable());
  }
}

// One show per case, played out by the simulated SDK in the case's order.
TEST_F(AdManagerTest, TheRewardIsPaidOnceForAWatchedVideoInEitherEventOrder) {
  struct Case {
    const char* name;
    Outcome outcome;
    int paid;
  };
  const Case cases[] = {
      {"opened, rewarded, closed", Outcome::RewardThenClose, 1},
      {"opened, closed, rewarded (late reward)", Outcome::CloseThenReward, 1},
      {"closed without reward", Outcome::ClosedWithoutReward, 0},
      {"show failed", Outcome::ShowFailed, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedAdSettings s;
    s.outcomes = {c.outcome};
    // A show of 1 second ends well inside the 20 steps of 0.1 that follow, including the case
    // where the reward arrives after the close.
    s.showSeconds = 1;
    UseAds(s);
    AdManager& m = Ready();
    ASSERT_TRUE(m.IsRewardedVideoAvailable());
    int paid = 0;
    m.ShowRewardedVideo(Counter(paid), "shop");
    EXPECT_EQ(m.AdFrom(), "shop");
    EXPECT_TRUE(m.IsPlayRewardVideo());
    // Nothing is raised inside the call: the events come on later frames.
    EXPECT_EQ(ads_->Records().back(), "ShowRewardedVideo");
    StepFor(2);
    EXPECT_EQ(paid, c.paid);
    EXPECT_FALSE(m.IsPlayRewardVideo());
    StepFor(2);  // nothing more arrives, nothing more is paid
    EXPECT_EQ(paid, c.paid);
    // Ends this manager before the next case installs another SDK. A manager that lived on would
    // not subscribe again, as the test above shows, and would hear nothing from the new SDK.
    engine_->Destroy(m.Owner());
    Step();
  }
}

// Sequences of show requests and events raised by hand; the SDK's own video never ends.
TEST_F(AdManagerTest, EventSequences) {
  enum Op { ShowA, ShowB, ShowUnset, Rewarded, Closed };
  struct Case {
    const char* name;
    std::vector<Op> ops;
    int paidA, paidB;
  };
  // A callback is paid once a reward and a close have both arrived since the latest show, in
  // either order. With repeated events, the first Rewarded and Closed bring paidA to 1 and the
  // later Closed and Rewarded must leave it there. In the case where the second show clears the
  // reward, ShowB discards what ShowA had earned, so the Closed after it pays neither callback.
  const Case cases[] = {
      {"reward then close", {ShowA, Rewarded, Closed}, 1, 0},
      {"close then reward", {ShowA, Closed, Rewarded}, 1, 0},
      {"close without reward", {ShowA, Closed}, 0, 0},
      {"close without reward after an earlier watched video",
       {ShowA, Rewarded, Closed, ShowB, Closed},
       1,
       0},
      {"repeated events pay once", {ShowA, Rewarded, Closed, Closed, Rewarded}, 1, 0},
      {"two shows without a close: the second callback replaces the first",
       {ShowA, ShowB, Rewarded, Closed},
       0,
       1},
      {"two shows without a close: the second clears the reward",
       {ShowA, Rewarded, ShowB, Closed},
       0,
       0},
      {"unset callback", {ShowUnset, Rewarded, Closed}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedAdSettings s;
    s.showSeconds = 1e9;
    UseAds(s);
    AdManager& m = Ready();
    int a = 0, b = 0;
    for (Op op : c.ops) {
      switch (op) {
        case ShowA:
          m.ShowRewardedVideo(Counter(a));
          break;
        case ShowB:
          m.ShowRewardedVideo(Counter(b));
          break;
        case ShowUnset:
          // An empty callback is a valid request: the video plays, nothing is called at the end,
          // and the playing flag still has to clear.
          m.ShowRewardedVideo(nullptr);
          break;
        case Rewarded:
          ads_->Raise(AdEvent::RewardedVideoRewarded, {"net", "DefaultRewardedVideo"});
          break;
        case Closed:
          ads_->Raise(AdEvent::RewardedVideoClosed);
          break;
      }
      // One frame per operation, so the manager handles each event before the next operation and
      // sees them in the table's order.
      Step();
    }
    EXPECT_EQ(a, c.paidA);
    EXPECT_EQ(b, c.paidB);
    // Holds for the whole table because each sequence has a Closed after its last show.
    EXPECT_FALSE(m.IsPlayRewardVideo());
    engine_->Destroy(m.Owner());
    Step();
  }
}

TEST_F(AdManagerTest, NoVideoAvailableDropsTheRequestSilently) {
  SimulatedAdSettings s;
  s.availability = SimulatedAdSettings::Availability::Never;
  UseAds(s);
  AdManager& m = Ready();
  int first = 0, second = 0;
  // Set directly, without a show, so that the end of the test can tell whether the dropped request
  // replaced it.
  m.rewardsCallback = Counter(first);
  log_->Clear();
  m.ShowRewardedVideo(Counter(second), "shop");
  EXPECT_FALSE(m.IsPlayRewardVideo());
  EXPECT_EQ(m.AdFrom(), std::nullopt);
  EXPECT_TRUE(log_->Texts().empty());
  EXPECT_EQ(std::count(ads_->Records().begin(), ads_->Records().end(), "ShowRewardedVideo"), 0);
  // The earlier callback is kept; the dropped one is never called.
  ads_->Raise(AdEvent::RewardedVideoRewarded);
  // No video was shown, yet the pair of events pays the stored callback: payment depends on the
  // events and the callback, not on a show having started.
  ads_->Raise(AdEvent::RewardedVideoClosed);
  Step();
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
}

TEST_F(AdManagerTest, AFailingShowIsLoggedAndReachesNoScript) {
  struct Case {
    const char* name;
    const char* failing;
    bool playing;
    bool callbackStored;
  };
  // The two failures mark the order inside ShowRewardedVideo: availability is asked before the
  // callback is stored, and the SDK's show comes after. So a failing check leaves the callback
  // empty, a failing show leaves it set, and the flag is down in both cases.
  const Case cases[] = {
      {"availability check", "IsRewardedVideoAvailable", false, false},
      {"show", "ShowRewardedVideo", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedAdSettings s;
    s.fail = {c.failing};
    UseAds(s);
    AdManager& m = Ready();
    // Emptied first, so that callbackStored can only reflect the show request below.
    m.rewardsCallback = nullptr;
    log_->Clear();
    int paid = 0;
    m.ShowRewardedVideo(Counter(paid), "shop");
    EXPECT_EQ(log_->Texts(engine::LogLevel::Error),
              std::vector<std::string>{
                  std::string("展示视频广告出现异常：simulated ad SDK failure in ") + c.failing});
    EXPECT_EQ(m.IsPlayRewardVideo(), c.playing);
    EXPECT_EQ(static_cast<bool>(m.rewardsCallback), c.callbackStored);
    engine_->Destroy(m.Owner());
    Step();
  }
}

TEST_F(AdManagerTest, InterstitialAndShowFailureEventsClearThePlayingFlag) {
  struct Case {
    const char* name;
    AdEvent event;
    bool reloads;
  };
  // Each of these events clears the flag, even while a rewarded video is the one playing, but only
  // a closed interstitial asks the SDK for the next one.
  const Case cases[] = {
      {"interstitial failed to load", AdEvent::InterstitialLoadFailed, false},
      {"interstitial failed to show", AdEvent::InterstitialShowFailed, false},
      {"interstitial closed", AdEvent::InterstitialClosed, true},
      {"rewarded video failed to show", AdEvent::RewardedVideoShowFailed, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedAdSettings s;
    // A show this long cannot finish within the few steps of a case, so only the event raised
    // below can clear the flag.
    s.showSeconds = 1e9;
    UseAds(s);
    AdManager& m = Ready();
    m.ShowRewardedVideo(nullptr);
    Step();
    ASSERT_TRUE(m.IsPlayRewardVideo());
    ads_->ClearRecords();
    ads_->Raise(c.event);
    Step();
    EXPECT_FALSE(m.IsPlayRewardVideo());
    EXPECT_EQ(std::count(ads_->Records().begin(), ads_->Records().end(), "LoadInterstitial"),
              c.reloads ? 1 : 0);
    engine_->Destroy(m.Owner());
    Step();
  }
}

TEST_F(AdManagerTest, AnInterstitialClosedByTheNetworkLoadsTheNextOne) {
  SimulatedAdSettings s;
  // The simulator raises this event by itself after 1 second, without a show or a Raise call. The
  // 15 steps of 0.1 pass that time once, so exactly one load is expected.
  s.events = {{1.0, AdEvent::InterstitialClosed}};
  UseAds(s);
  Ready();
  StepFor(1.5);
  EXPECT_EQ(std::count(ads_->Records().begin(), ads_->Records().end(), "LoadInterstitial"), 1);
}

TEST_F(AdManagerTest, PauseIsLoggedAndForwarded) {
  Ready();
  engine_->SendApplicationPause(true);
  engine_->SendApplicationPause(false);
  EXPECT_TRUE(log_->Contains("AdManager.OnApplicationPause: True"));
  EXPECT_TRUE(log_->Contains("AdManager.OnApplicationPause: False"));
  std::vector<std::string> pauses;
  // The SDK's records also hold the set-up calls and subscriptions, so only the pause lines are
  // picked out. Their order shows that each pause was forwarded as it came, without a step in
  // between.
  for (const auto& r : ads_->Records())
    if (r.rfind("OnApplicationPause", 0) == 0) pauses.push_back(r);
  EXPECT_THAT(pauses, ElementsAreArray({"OnApplicationPause true", "OnApplicationPause false"}));
}

TEST_F(AdManagerTest, AFailingRewardCallbackIsLoggedAndTheSecondCloseHandlerStillRuns) {
  AdManager& m = Ready();
  m.ShowRewardedVideo([] { throw std::runtime_error("script fault"); });
  // The count covers the whole process and may already be above zero, so the test compares the
  // difference.
  const uint64_t errorsBefore = engine::UncaughtErrorCount();
  StepFor(3);
  // As every uncaught error ends (a --strict run counts it).
  EXPECT_TRUE(log_->Contains("script fault"));
  EXPECT_EQ(engine::UncaughtErrorCount(), errorsBefore + 1);
  // The flag has to end up cleared although the callback threw along the way.
  EXPECT_FALSE(m.IsPlayRewardVideo());
}

// The switch is accepted either way and reaches no SDK: nothing is called, logged or
// changed, and ads play as before.
TEST_F(AdManagerTest, SetAdvertiserTrackingEnabledAcceptsTheSwitch) {
  AdManager& m = Ready();
  // Both lists are copied by value, so the comparisons in the loop are against the state before
  // the first switch and not against the live lists.
  const auto records = ads_->Records();
  const auto lines = log_->Texts();
  for (bool on : {true, false, true}) {
    SCOPED_TRACE(on);
    EXPECT_NO_THROW(AdHelper::SetAdvertiserTrackingEnabled(on));
    Step();
    EXPECT_EQ(ads_->Records(), records);
    EXPECT_EQ(log_->Texts(), lines);
  }
  int paid = 0;
  m.ShowRewardedVideo(Counter(paid), "shop");
  StepFor(3);
  EXPECT_EQ(paid, 1);
}

}  // namespace
}  // namespace eh::sdk::testing
