/*
 * Drives rewarded videos through the installed ad SDK and pays the script's callback at most once
 * per video. Initialized checks the key, starts the SDK and subscribes the handler table;
 * ShowRewardedVideo then stores the callback and clears the per-video flags before asking for the
 * video. The outcome comes back later as events: the close and reward handlers each set their own
 * flag and call PayIfWatched, which pays when both are set. The playing flag is separate from
 * payment and is cleared by several handlers, including those for interstitials.
 */
#include "sdk/AdManager.h"

#include <stdexcept>

#include <fmt/format.h>

#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/platform/PackageInfo.h"

namespace eh::sdk {

// Initialized walks these rows in order. There are 26 events but 27 rows, because
// RewardedVideoClosed has two handlers: the one that may pay comes first, then
// RewardedVideoAdEndedEvent. Keep the array size equal to the number of rows, since a missing row
// would be value-initialised and leave a null handler to be called.
const AdManager::Subscription AdManager::kSubscriptions[27] = {
    {AdEvent::BannerLoaded, &AdManager::BannerAdLoadedEvent, "BannerAdLoadedEvent"},
    {AdEvent::BannerLoadFailed, &AdManager::BannerAdLoadFailedEvent, "BannerAdLoadFailedEvent"},
    {AdEvent::BannerClicked, &AdManager::BannerAdClickedEvent, "BannerAdClickedEvent"},
    {AdEvent::BannerScreenPresented, &AdManager::BannerAdScreenPresentedEvent,
     "BannerAdScreenPresentedEvent"},
    {AdEvent::BannerScreenDismissed, &AdManager::BannerAdScreenDismissedEvent,
     "BannerAdScreenDismissedEvent"},
    {AdEvent::BannerLeftApplication, &AdManager::BannerAdLeftApplicationEvent,
     "BannerAdLeftApplicationEvent"},
    {AdEvent::InterstitialReady, &AdManager::InterstitialAdReadyEvent, "InterstitialAdReadyEvent"},
    {AdEvent::InterstitialLoadFailed, &AdManager::InterstitialAdLoadFailedEvent,
     "InterstitialAdLoadFailedEvent"},
    {AdEvent::InterstitialShowSucceeded, &AdManager::InterstitialAdShowSucceededEvent,
     "InterstitialAdShowSucceededEvent"},
    {AdEvent::InterstitialShowFailed, &AdManager::InterstitialAdShowFailedEvent,
     "InterstitialAdShowFailedEvent"},
    {AdEvent::InterstitialClicked, &AdManager::InterstitialAdClickedEvent,
     "InterstitialAdClickedEvent"},
    {AdEvent::InterstitialOpened, &AdManager::InterstitialAdOpenedEvent,
     "InterstitialAdOpenedEvent"},
    {AdEvent::InterstitialClosed, &AdManager::InterstitialAdClosedEvent,
     "InterstitialAdClosedEvent"},
    {AdEvent::RewardedVideoOpened, &AdManager::RewardedVideoAdOpenedEvent,
     "RewardedVideoAdOpenedEvent"},
    {AdEvent::RewardedVideoClosed, &AdManager::RewardedVideoAdClosedEvent,
     "RewardedVideoAdClosedEvent"},
    {AdEvent::RewardedVideoAvailabilityChanged, &AdManager::RewardedVideoAvailabilityChangedEvent,
     "RewardedVideoAvailabilityChangedEvent"},
    {AdEvent::RewardedVideoClosed, &AdManager::RewardedVideoAdEndedEvent,
     "RewardedVideoAdEndedEvent"},
    {AdEvent::RewardedVideoRewarded, &AdManager::RewardedVideoAdRewardedEvent,
     "RewardedVideoAdRewardedEvent"},
    {AdEvent::RewardedVideoShowFailed, &AdManager::RewardedVideoAdShowFailedEvent,
     "RewardedVideoAdShowFailedEvent"},
    {AdEvent::RewardedVideoClicked, &AdManager::RewardedVideoAdClickedEvent,
     "RewardedVideoAdClickedEvent"},
    {AdEvent::ConsentViewAccepted, &AdManager::onConsentViewDidAcceptEvent,
     "onConsentViewDidAcceptEvent"},
    {AdEvent::ConsentViewDismissed, &AdManager::onConsentViewDidDismissEvent,
     "onConsentViewDidDismissEvent"},
    {AdEvent::ConsentViewLoadFailed, &AdManager::onConsentViewDidFailToLoadWithErrorEvent,
     "onConsentViewDidFailToLoadWithErrorEvent"},
    {AdEvent::ConsentViewLoaded, &AdManager::onConsentViewDidLoadSuccessEvent,
     "onConsentViewDidLoadSuccessEvent"},
    {AdEvent::ConsentViewShowFailed, &AdManager::onConsentViewDidFailToShowWithErrorEvent,
     "onConsentViewDidFailToShowWithErrorEvent"},
    {AdEvent::ConsentViewShown, &AdManager::onConsentViewDidShowSuccessEvent,
     "onConsentViewDidShowSuccessEvent"},
    {AdEvent::ImpressionDataReady, &AdManager::ImpressionSuccessEvent, "ImpressionSuccessEvent"},
};

// Only 0-9 and a-f pass, so "0a1b2c3d4" is accepted while "0A1B2C3D4" and any eight-digit string
// are refused.
bool AdManager::IsWellFormedAppKey(std::string_view s) {
  if (s.size() != 9) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

void AdManager::Initialized() {
  // The key is a setting, not a secret, but it is still kept out of the log.
  const std::optional<std::string> key =
      Owner().GetEngine().Platform<engine::PackageInfo>().Value(std::string(kAppKeySetting));
  // The missing case is tested first, so the key is dereferenced only when it exists. On this path
  // appKey keeps its earlier value and the SDK is not touched.
  if (!key || !IsWellFormedAppKey(*key)) {
    engine::Log::Error(
        fmt::format("AdManager: the package setting \"{}\" is {}; it must be 9 lowercase "
                    "hexadecimal digits. The ad SDK is "
                    "not initialised",
                    kAppKeySetting, key ? "malformed" : "missing"));
    isPlayRewardVideo_ = false;
    return;
  }
  appKey = *key;
  std::shared_ptr<AdMediationSdk> sdk = AdMediationSdk::InstalledPtr();
  if (!sdk) throw std::logic_error("no ad mediation SDK is installed");
  sdk->Init(*appKey);
  sdk->SetClientSideRewardCallbacks(true);
  // Once per SDK: a second subscription would run every handler twice per event, and one
  // close would pay the reward twice.
  if (subscribedTo_.lock() != sdk) {
    // The SDK stores these handlers, so they hold the manager weakly; a shared pointer here would
    // keep it alive for as long as the SDK keeps its subscriptions.
    std::weak_ptr<AdManager> self = std::static_pointer_cast<AdManager>(shared_from_this());
    for (const Subscription& s : kSubscriptions) {
      // The member pointer is copied into the closure. At each event the manager is locked for the
      // length of the call, and the event is dropped if the manager is gone or no longer alive.
      sdk->Subscribe(s.event, [self, h = s.handler](const AdEventArgs& args) {
        if (auto m = self.lock(); m && m->IsAlive()) (m.get()->*h)(args);
      });
    }
    // Remembered weakly, so a repeated Initialized on the same SDK skips the loop, while a newly
    // installed SDK compares unequal and gets its own subscriptions.
    subscribedTo_ = sdk;
  }
  isPlayRewardVideo_ = false;
}

// Exceptions derived from std::exception, including the one for no installed SDK, are logged here
// and do not reach the caller.
void AdManager::ShowRewardedVideo(std::function<void()> callback, const std::string& from) {
  try {
    AdMediationSdk& sdk = AdMediationSdk::Installed();
    // With no video ready the call ends silently: the new callback is discarded and the state of
    // the previous video stays as it was.
    if (!sdk.IsRewardedVideoAvailable()) return;
    _adFrom = from;
    rewardsCallback = std::move(callback);
    // All three flags must be cleared before the SDK is asked to show. After a paid video they are
    // all true, and a leftover rewardPaid_ would block the next payment.
    _isWatchSuccessful = false;
    closed_ = false;
    rewardPaid_ = false;
    sdk.ShowRewardedVideo();
    // Set only after the SDK call returns, so a call that throws does not mark a video as playing.
    isPlayRewardVideo_ = true;
  } catch (const std::exception& e) {
    engine::Log::Error(fmt::format("展示视频广告出现异常：{0}", e.what()));
  }
}

// Unlike ShowRewardedVideo, this lets the std::logic_error for no installed SDK reach the caller.
bool AdManager::IsRewardedVideoAvailable() {
  return AdMediationSdk::Installed().IsRewardedVideoAvailable();
}

void AdManager::OnApplicationPause(bool isPaused) {
  engine::Log::Info(fmt::format("AdManager.OnApplicationPause: {}", isPaused ? "True" : "False"));
  AdMediationSdk::Installed().OnApplicationPause(isPaused);
}

void AdManager::LoadInterstitial() {
  AdMediationSdk::Installed().LoadInterstitial();
}

// Closing one interstitial immediately requests the next.
void AdManager::InterstitialAdClosedEvent(const AdEventArgs&) {
  LoadInterstitial();
  isPlayRewardVideo_ = false;
}

// Called from both the close and the reward handler, so the order of events does not matter. If
// close comes first, closed_ is true but _isWatchSuccessful is false and nothing happens; the
// reward event then sets the second flag and its call pays.
void AdManager::PayIfWatched() {
  if (!_isWatchSuccessful || !closed_ || rewardPaid_) return;
  // Marked first: a callback that fails must not be paid again by a later event.
  rewardPaid_ = true;
  // An empty callback is allowed; calling an empty std::function would throw.
  if (rewardsCallback) rewardsCallback();
}

void AdManager::RewardedVideoAdClosedEvent(const AdEventArgs&) {
  closed_ = true;
  PayIfWatched();
  isPlayRewardVideo_ = false;
}

void AdManager::RewardedVideoAdRewardedEvent(const AdEventArgs&) {
  _isWatchSuccessful = true;
  isPlayRewardVideo_ = false;
  PayIfWatched();
}

}  // namespace eh::sdk
