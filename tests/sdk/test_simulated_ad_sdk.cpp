// The simulated ad SDK: availability on the frame clock, outcomes, refusals, settings.
#include <gmock/gmock.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sdk/SimulatedAdSdk.h"
#include "tests/sdk/SdkFixture.h"

namespace eh::sdk::testing {
namespace {

using ::testing::ElementsAre;
using Availability = SimulatedAdSettings::Availability;

// Steps the engine clock by hand and checks what the simulated ad SDK offers, raises and refuses
// at each moment. A test usually fills a SimulatedAdSettings, installs it with UseAds, calls Init
// and then advances time with Step or StepFor. Results are read through subscriptions or from the
// SDK's own records, which keep the order of events. The last test needs no clock, as it only
// parses settings from JSON.
class SimulatedAdSdkTest : public SdkTest {
 protected:
  // Every dispatched event's name, in order.
  std::vector<std::string> Raised() const {
    std::vector<std::string> out;
    // The records hold more than events, so only entries starting with "raise " count, and those
    // six characters are cut off: "raise BannerLoaded" becomes "BannerLoaded".
    for (const auto& r : ads_->Records())
      if (r.rfind("raise ", 0) == 0) out.push_back(r.substr(6));
    return out;
  }
};

TEST_F(SimulatedAdSdkTest, AvailabilityFollowsTheFrameClock) {
  struct Case {
    const char* name;
    Availability mode;
    double at;
    bool available;
  };
  // With one second on and one second off, the flapping cycle is two seconds long: 0.5 falls in
  // the first on phase, 1.5 in the off phase and 2.5 in the next on phase. The delayed cases lie
  // on either side of the 1.5 second delay.
  const Case cases[] = {
      {"after a delay, too early", Availability::AfterDelay, 1.0, false},
      {"after a delay, once due", Availability::AfterDelay, 1.6, true},
      {"never", Availability::Never, 30, false},
      {"flapping, first phase", Availability::Flapping, 0.5, true},
      {"flapping, second phase", Availability::Flapping, 1.5, false},
      {"flapping, again", Availability::Flapping, 2.5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedAdSettings s;
    s.availability = c.mode;
    s.availableAfter = 1.5;
    s.availableFor = 1;
    s.unavailableFor = 1;
    UseAds(s);
    EXPECT_FALSE(ads_->IsRewardedVideoAvailable());  // before Init
    // Time is counted from just before Init, so the case does not depend on what the engine clock
    // reads by then. The 1e-9 slack in the loop keeps rounding in the summed 0.1 second steps from
    // adding an extra frame.
    const double start = engine_->Time();
    ads_->Init(kKey);
    while (engine_->Time() - start < c.at - 1e-9) Step(0.1);
    EXPECT_EQ(ads_->IsRewardedVideoAvailable(), c.available);
  }
}

TEST_F(SimulatedAdSdkTest, AvailabilityChangesAreRaised) {
  SimulatedAdSettings s;
  s.availability = Availability::Flapping;
  s.availableFor = 1;
  s.unavailableFor = 1;
  UseAds(s);
  std::vector<bool> seen;
  // Subscribed before Init, so that the first change to available is not missed.
  ads_->Subscribe(AdEvent::RewardedVideoAvailabilityChanged,
                  [&](const AdEventArgs& a) { seen.push_back(a.available); });
  ads_->Init(kKey);
  // In 2.5 seconds the video becomes available at the start, goes away at 1 and returns at 2. The
  // next change, at 3, is not reached, which leaves three events.
  StepFor(2.5, 0.25);
  EXPECT_THAT(seen, ElementsAre(true, false, true));
}

TEST_F(SimulatedAdSdkTest, AVideoOpensOnTheNextFrameAndEndsAfterItsTime) {
  SimulatedAdSettings s;
  s.showSeconds = 1;
  s.outcomes = {SimulatedAdSettings::Outcome::CloseThenReward};
  UseAds(s);
  ads_->Init(kKey);
  // This frame makes the video available, which is why the availability event comes first in every
  // list below.
  Step();
  ads_->ShowRewardedVideo();
  // The SDK counts as showing from the call itself, although the opened event is only raised on
  // the next frame.
  EXPECT_TRUE(ads_->IsShowing());
  EXPECT_THAT(Raised(), ElementsAre("RewardedVideoAvailabilityChanged"));
  Step();
  EXPECT_THAT(Raised(), ElementsAre("RewardedVideoAvailabilityChanged", "RewardedVideoOpened",
                                    "ImpressionDataReady"));
  // The video lasts one second: after 0.8 it is still on screen, and another 0.4 takes it past its
  // end.
  StepFor(0.8);
  EXPECT_TRUE(ads_->IsShowing());
  StepFor(0.4);
  EXPECT_FALSE(ads_->IsShowing());
  // The chosen outcome puts the closed event before the rewarded one, so code that pays on close
  // cannot rely on the reward having arrived.
  EXPECT_THAT(Raised(),
              ElementsAre("RewardedVideoAvailabilityChanged", "RewardedVideoOpened",
                          "ImpressionDataReady", "RewardedVideoClosed", "RewardedVideoRewarded"));
}

TEST_F(SimulatedAdSdkTest, OutcomesAreTakenInOrderAndTheLastRepeats) {
  SimulatedAdSettings s;
  s.showSeconds = 0.5;
  s.outcomes = {SimulatedAdSettings::Outcome::ClosedWithoutReward,
                SimulatedAdSettings::Outcome::RewardThenClose};
  UseAds(s);
  int rewarded = 0;
  ads_->Subscribe(AdEvent::RewardedVideoRewarded, [&](const AdEventArgs&) { ++rewarded; });
  ads_->Init(kKey);
  // Each pass steps one second, longer than the half-second video, so the shows do not overlap.
  // The first takes ClosedWithoutReward, the second RewardThenClose, and the third repeats that
  // last entry, which makes two rewards.
  for (int i = 0; i < 3; ++i) {
    ads_->ShowRewardedVideo();
    StepFor(1);
  }
  EXPECT_EQ(rewarded, 2);
}

TEST_F(SimulatedAdSdkTest, RefusedShowsRaiseShowFailed) {
  struct Case {
    const char* name;
    bool init;
    Availability mode;
    bool twice;
    const char* error;
  };
  const Case cases[] = {
      {"before Init", false, Availability::AfterDelay, false, "the SDK is not initialised"},
      {"nothing available", true, Availability::Never, false, "no video available"},
      {"while a video plays", true, Availability::AfterDelay, true, "a video is already showing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedAdSettings s;
    s.availability = c.mode;
    // Long enough that the first video is still playing when the second show is asked for.
    s.showSeconds = 1e9;
    UseAds(s);
    if (c.init) {
      // Its dispatch object exists only after Init; the refusal before Init waits for it.
      ads_->Init(kKey);
    }
    std::vector<std::string> errors;
    ads_->Subscribe(AdEvent::RewardedVideoShowFailed,
                    [&](const AdEventArgs& a) { errors.push_back(a.error); });
    ads_->ShowRewardedVideo();
    if (c.twice) ads_->ShowRewardedVideo();
    if (!c.init) ads_->Init(kKey);
    Step();
    // Exactly one error is expected, so in the case with two shows the first one must have been
    // accepted.
    EXPECT_THAT(errors, ElementsAre(c.error));
  }
}

TEST_F(SimulatedAdSdkTest, TimedEventsAreRaisedOnceWhenDue) {
  // The later event is listed first on purpose: the order of raising follows "at", not the
  // position in the list. With "never" no availability event mixes into the raised names.
  SimulatedAdSettings s = ParseSimulatedAdSettings(
      R"({"rewardedVideo": "never", "events": [{"at": 1, "event": "InterstitialClosed"},
                                             {"at": 0.5, "event": "BannerLoaded"}]})");
  UseAds(s);
  ads_->Init(kKey);
  StepFor(0.7);
  EXPECT_THAT(Raised(), ElementsAre("BannerLoaded"));
  // By now 2.7 seconds have passed, well beyond both times, and neither event has been raised a
  // second time.
  StepFor(2);
  EXPECT_THAT(Raised(), ElementsAre("BannerLoaded", "InterstitialClosed"));
}

TEST_F(SimulatedAdSdkTest, SettingsFromJson) {
  const SimulatedAdSettings s = ParseSimulatedAdSettings(
      R"({"rewardedVideo": "flapping", "availableFor": 2, "unavailableFor": 3, "showSeconds": 4,
          "outcomes": ["closeThenReward", "showFailed"], "fail": ["Init"]})");
  EXPECT_EQ(s.availability, Availability::Flapping);
  EXPECT_EQ(s.availableFor, 2);
  EXPECT_EQ(s.unavailableFor, 3);
  EXPECT_EQ(s.showSeconds, 4);
  EXPECT_THAT(s.outcomes, ElementsAre(SimulatedAdSettings::Outcome::CloseThenReward,
                                      SimulatedAdSettings::Outcome::ShowFailed));
  EXPECT_THAT(s.fail, ElementsAre("Init"));

  struct Case {
    const char* json;
    const char* error;
  };
  // Each text breaks one rule, and the message names the setting at fault. Flapping with both
  // spans at 0 is refused because its cycle would have no length.
  const Case bad[] = {
      {"[]", "ad settings: must be a JSON object"},
      {R"({"rewardedVideo": "sometimes"})",
       R"(ad settings: "rewardedVideo" must be "afterDelay", "never" or "flapping")"},
      {R"({"showSeconds": -1})",
       R"(ad settings: "showSeconds" must be a number of seconds, 0 or more)"},
      {R"({"outcomes": []})",
       R"(ad settings: "outcomes" must be a non-empty list of "rewardThenClose", "closeThenReward", "closedWithoutReward", "showFailed")"},
      {R"({"rewardedVideo": "flapping", "availableFor": 0, "unavailableFor": 0})",
       R"(ad settings: "availableFor" must be more than 0 together with "unavailableFor")"},
      {R"({"fail": [1]})", R"(ad settings: "fail" must be a list of operation names)"},
      {R"({"events": [{"at": 1, "event": "BannerExploded"}]})",
       R"(ad settings: "events" must be a list of {"at": seconds, "event": an ad event name})"},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.json);
    try {
      ParseSimulatedAdSettings(c.json);
      // Reached only when the parser did not throw. An exception of another type is not caught
      // here, and GoogleTest reports it as a failure of the test.
      ADD_FAILURE() << "accepted";
    } catch (const AdSettingsError& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

}  // namespace
}  // namespace eh::sdk::testing
