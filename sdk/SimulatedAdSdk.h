// The desktop's ad mediation SDK: serves rewarded videos on the frame clock, as the
// device profile's "ads" section sets it up.
//
//   "ads": {"rewardedVideo": "afterDelay", "availableAfter": 1.5,
//           "showSeconds": 3, "outcomes": ["rewardThenClose", "closeThenReward"],
//           "fail": ["ShowRewardedVideo"]}
//
// - "rewardedVideo": "afterDelay" (available "availableAfter" seconds after Init, 0 by
//   default), "never", or "flapping" (available for "availableFor" seconds, then not for
//   "unavailableFor" seconds, over and over, starting available at Init). Changes raise
//   RewardedVideoAvailabilityChanged. Before Init nothing is available.
// - A shown video raises "opened" on the next frame, plays "showSeconds" (2 by default),
//   then raises the events of its outcome on one frame: "rewardThenClose" (rewarded,
//   closed), "closeThenReward" (closed, rewarded), "closedWithoutReward" (closed), or
//   "showFailed" (show failed at once, nothing opened). Each show takes the next outcome
//   of the list; the last one repeats.
// - A show with no video available, before Init, or while a video plays raises "show
//   failed" on the next frame. Availability keeps to its schedule while a video plays
//   (the next one is preloaded), so a second show request finds one and is refused.
// - "events": [{"at": 3, "event": "InterstitialClosed"}] raises any event (AdEventName's
//   names) once, that many seconds after Init, as if an ad network had raised it.
// - "fail" names operations that throw std::runtime_error ("Init", "ShowRewardedVideo",
//   "IsRewardedVideoAvailable", "LoadInterstitial").
//
// Events are dispatched from the Update hook of a persistent scene object
// ("AdMediationEvents") made at Init, so handlers run on the frame loop. Raise queues any
// event for the next dispatch (tests and the device profile stand in for the ad networks
// with it). Records lists every call and every dispatched event; with logLines each call
// and outcome is also a "[device] ..." line. The application key is neither recorded nor
// logged.
//
// Thread: frame loop only.
#pragma once

#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/Object.h"
#include "sdk/AdMediationSdk.h"

namespace eh::sdk {

struct SimulatedAdSettings {
  enum class Availability { AfterDelay, Never, Flapping };
  enum class Outcome { RewardThenClose, CloseThenReward, ClosedWithoutReward, ShowFailed };

  Availability availability = Availability::AfterDelay;
  double availableAfter = 0;
  double availableFor = 5;
  double unavailableFor = 5;
  double showSeconds = 2;
  std::vector<Outcome> outcomes = {Outcome::RewardThenClose};
  std::vector<std::string> fail;
  struct TimedEvent {
    double at = 0;  // seconds after Init
    AdEvent event = AdEvent::BannerLoaded;
  };
  std::vector<TimedEvent> events;
};

class AdSettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The "ads" object's JSON text; AdSettingsError naming the key when it does not fit.
SimulatedAdSettings ParseSimulatedAdSettings(const std::string& json);

class SimulatedAdSdk : public AdMediationSdk, public std::enable_shared_from_this<SimulatedAdSdk> {
 public:
  explicit SimulatedAdSdk(SimulatedAdSettings settings = {}, bool logLines = false);

  void Init(const std::string& appKey) override;
  void SetClientSideRewardCallbacks(bool on) override;
  void Subscribe(AdEvent event, AdEventHandler handler) override;
  bool IsRewardedVideoAvailable() override;
  void ShowRewardedVideo() override;
  void LoadInterstitial() override;
  void OnApplicationPause(bool paused) override;

  // Queues an event for the next dispatch, as an ad network would raise it.
  void Raise(AdEvent event, AdEventArgs args = {});
  // One dispatch: availability changes, a finished video's outcome, then every queued
  // event (also those its handlers raise in turn, on the next dispatch). The event object's
  // Update calls it with the frame clock.
  void Dispatch(double now);

  const std::vector<std::string>& Records() const { return records_; }
  void ClearRecords() { records_.clear(); }
  bool IsInitialized() const { return initialized_; }
  const std::string& AppKey() const { return appKey_; }
  bool IsShowing() const { return showing_; }
  int SubscriberCount(AdEvent event) const;

 private:
  bool AvailableAt(double now) const;
  void MaybeFail(const char* op);
  void Note(const std::string& record, const std::string& deviceLine = {});

  SimulatedAdSettings settings_;
  bool logLines_;
  bool initialized_ = false;
  bool clientSideRewards_ = false;
  std::string appKey_;
  double initAt_ = 0;
  bool lastAvailable_ = false;
  bool showing_ = false;
  bool opened_ = false;
  double showEndsAt_ = 0;
  size_t shows_ = 0;
  size_t timedDone_ = 0;  // entries of settings_.events already raised (kept sorted by time)
  SimulatedAdSettings::Outcome current_ = SimulatedAdSettings::Outcome::RewardThenClose;
  std::vector<std::vector<AdEventHandler>> handlers_;
  std::deque<std::pair<AdEvent, AdEventArgs>> queue_;
  std::vector<std::string> records_;
  std::weak_ptr<engine::SceneObject> events_;  // this SDK's dispatch object
};

}  // namespace eh::sdk
