// Rewarded videos for the scripts, through the installed ad mediation SDK.
//
//   local ads = AdManager.Instance
//   ads:Initialized()
//   if ads:IsRewardedVideoAvailable() then
//     ads:ShowRewardedVideo(function() GiveGems(10) end, "shop")
//   end
//
// Initialized reads the application key from the package setting "ad_app_key" (nine
// lowercase hexadecimal digits); a missing or malformed key is logged as an error and the
// SDK is left uninitialised. Handlers are subscribed once, however often Initialized
// runs.
//
// The reward callback runs once for a watched video, when both its reward event and its
// close event have arrived, in whichever order the SDK raises them; a video closed without
// its reward event pays nothing.
//
// Thread: frame loop only (the SDK raises its events there).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/SceneSingleton.h"
#include "sdk/AdMediationSdk.h"

namespace eh::sdk {

class AdManager : public engine::SceneSingleton<AdManager> {
  EH_COMPONENT(AdManager)
 public:
  // The package setting that holds the application key.
  static constexpr std::string_view kAppKeySetting = "ad_app_key";

  static inline std::optional<std::string> appKey;
  static inline std::string uniqueUserId = "test";

  std::function<void()> rewardsCallback;

  void Initialized();
  void ShowRewardedVideo(std::function<void()> callback, const std::string& from = "");
  bool IsRewardedVideoAvailable();
  bool IsPlayRewardVideo() const { return isPlayRewardVideo_; }

  void OnApplicationPause(bool isPaused) override;

  // Event handlers, in subscription order.
  void BannerAdLoadedEvent(const AdEventArgs&) {}
  void BannerAdLoadFailedEvent(const AdEventArgs&) {}
  void BannerAdClickedEvent(const AdEventArgs&) {}
  void BannerAdScreenPresentedEvent(const AdEventArgs&) {}
  void BannerAdScreenDismissedEvent(const AdEventArgs&) {}
  void BannerAdLeftApplicationEvent(const AdEventArgs&) {}
  void InterstitialAdReadyEvent(const AdEventArgs&) {}
  void InterstitialAdLoadFailedEvent(const AdEventArgs&) { isPlayRewardVideo_ = false; }
  void InterstitialAdShowSucceededEvent(const AdEventArgs&) {}
  void InterstitialAdShowFailedEvent(const AdEventArgs&) { isPlayRewardVideo_ = false; }
  void InterstitialAdClickedEvent(const AdEventArgs&) {}
  void InterstitialAdOpenedEvent(const AdEventArgs&) {}
  void InterstitialAdClosedEvent(const AdEventArgs&);
  void RewardedVideoAdOpenedEvent(const AdEventArgs&) {}
  void RewardedVideoAdClosedEvent(const AdEventArgs&);
  void RewardedVideoAvailabilityChangedEvent(const AdEventArgs&) {}
  void RewardedVideoAdEndedEvent(const AdEventArgs&) { isPlayRewardVideo_ = false; }
  void RewardedVideoAdRewardedEvent(const AdEventArgs&);
  void RewardedVideoAdShowFailedEvent(const AdEventArgs&) { isPlayRewardVideo_ = false; }
  void RewardedVideoAdClickedEvent(const AdEventArgs&) {}
  void onConsentViewDidAcceptEvent(const AdEventArgs&) {}
  void onConsentViewDidDismissEvent(const AdEventArgs&) {}
  void onConsentViewDidFailToLoadWithErrorEvent(const AdEventArgs&) {}
  void onConsentViewDidLoadSuccessEvent(const AdEventArgs&) {}
  void onConsentViewDidFailToShowWithErrorEvent(const AdEventArgs&) {}
  void onConsentViewDidShowSuccessEvent(const AdEventArgs&) {}
  void ImpressionSuccessEvent(const AdEventArgs&) {}

  using Handler = void (AdManager::*)(const AdEventArgs&);
  struct Subscription {
    AdEvent event;
    Handler handler;
    std::string_view name;
  };
  // The 27 subscriptions, in order (the rewarded close has two handlers).
  static const Subscription kSubscriptions[27];

  // What the scripts cannot see; for tests.
  bool IsWatchSuccessful() const { return _isWatchSuccessful; }
  const std::optional<std::string>& AdFrom() const { return _adFrom; }

  // True when s is nine lowercase hexadecimal digits.
  static bool IsWellFormedAppKey(std::string_view s);

 private:
  void LoadInterstitial();
  // Pays the reward once both events of the current video have arrived.
  void PayIfWatched();

  bool isPlayRewardVideo_ = false;
  bool _isWatchSuccessful = false;
  bool closed_ = false;      // the current video's close event has arrived
  bool rewardPaid_ = false;  // the current video's reward callback has run
  std::optional<std::string> _adFrom;
  std::weak_ptr<AdMediationSdk> subscribedTo_;  // the SDK the handlers are subscribed to
};

// The advertiser-tracking switch; no ad SDK of this host needs it.
struct AdHelper {
  static void SetAdvertiserTrackingEnabled(bool /*advertiserTrackingEnabled*/) {}
};

}  // namespace eh::sdk
