// The ad mediation SDK as the host uses it: initialise with the application key, switch
// the client-side reward events on, subscribe handlers to its events, ask for and show a
// rewarded video, load an interstitial, and hear of pause and resume.
//
// An SDK delivers every event on the frame loop, from a frame hook of its own: a handler
// never runs inside the call that caused its event (ShowRewardedVideo returns before the
// video's "opened" event is raised).
//
// The composition root installs the SDK of the build (Install); on the desktop that is
// SimulatedAdSdk.
//
// Thread: frame loop only.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace eh::sdk {

enum class AdEvent {
  BannerLoaded,
  BannerLoadFailed,
  BannerClicked,
  BannerScreenPresented,
  BannerScreenDismissed,
  BannerLeftApplication,
  InterstitialReady,
  InterstitialLoadFailed,
  InterstitialShowSucceeded,
  InterstitialShowFailed,
  InterstitialClicked,
  InterstitialOpened,
  InterstitialClosed,
  RewardedVideoOpened,
  RewardedVideoClosed,
  RewardedVideoAvailabilityChanged,
  RewardedVideoRewarded,
  RewardedVideoShowFailed,
  RewardedVideoClicked,
  ConsentViewAccepted,
  ConsentViewDismissed,
  ConsentViewLoadFailed,
  ConsentViewLoaded,
  ConsentViewShowFailed,
  ConsentViewShown,
  ImpressionDataReady,
};
inline constexpr int kAdEventCount = static_cast<int>(AdEvent::ImpressionDataReady) + 1;

// "RewardedVideoClosed" and so on: the enumerator's name.
std::string_view AdEventName(AdEvent e);

// What an event carries. Handlers of this host do not read it; it is kept for the
// records and for scripts that call a handler themselves.
struct AdEventArgs {
  std::string adInfo;      // the ad's description (network, ad unit), "" when none
  std::string placement;   // rewarded and clicked events of rewarded videos
  std::string error;       // the failure events
  bool available = false;  // RewardedVideoAvailabilityChanged
};

using AdEventHandler = std::function<void(const AdEventArgs&)>;

class AdMediationSdk {
 public:
  virtual ~AdMediationSdk() = default;

  virtual void Init(const std::string& appKey) = 0;
  virtual void SetClientSideRewardCallbacks(bool on) = 0;
  // Handlers of one event run in subscription order, once per subscription.
  virtual void Subscribe(AdEvent event, AdEventHandler handler) = 0;
  // No side effects.
  virtual bool IsRewardedVideoAvailable() = 0;
  // Shows a rewarded video with the default placement; the outcome arrives as events.
  virtual void ShowRewardedVideo() = 0;
  virtual void LoadInterstitial() = 0;
  virtual void OnApplicationPause(bool paused) = 0;

  // The installed SDK; std::logic_error when none was installed.
  static AdMediationSdk& Installed();
  static std::shared_ptr<AdMediationSdk> InstalledPtr();
  // Replaces the installed SDK (null: none). Thread: frame loop, before scripts use it.
  static void Install(std::shared_ptr<AdMediationSdk> sdk);
};

}  // namespace eh::sdk
