/*
 * Holds the one ad SDK shared by the process and maps event values to their names. Install fills
 * the slot that both accessors read: Installed throws when it is empty, while InstalledPtr returns
 * null and otherwise shares ownership.
 */
#include "sdk/AdMediationSdk.h"

#include <stdexcept>

namespace eh::sdk {
namespace {

// Indexed by the enum value, so the order must match AdEvent: RewardedVideoClosed is 14 and reads
// entry 14.
constexpr std::array<std::string_view, kAdEventCount> kNames = {
    "BannerLoaded",
    "BannerLoadFailed",
    "BannerClicked",
    "BannerScreenPresented",
    "BannerScreenDismissed",
    "BannerLeftApplication",
    "InterstitialReady",
    "InterstitialLoadFailed",
    "InterstitialShowSucceeded",
    "InterstitialShowFailed",
    "InterstitialClicked",
    "InterstitialOpened",
    "InterstitialClosed",
    "RewardedVideoOpened",
    "RewardedVideoClosed",
    "RewardedVideoAvailabilityChanged",
    "RewardedVideoRewarded",
    "RewardedVideoShowFailed",
    "RewardedVideoClicked",
    "ConsentViewAccepted",
    "ConsentViewDismissed",
    "ConsentViewLoadFailed",
    "ConsentViewLoaded",
    "ConsentViewShowFailed",
    "ConsentViewShown",
    "ImpressionDataReady",
};

// Returned by reference so that Install can assign to it; the static is built on first use.
std::shared_ptr<AdMediationSdk>& Slot() {
  static std::shared_ptr<AdMediationSdk> sdk;
  return sdk;
}

}  // namespace

std::string_view AdEventName(AdEvent e) {
  // A value cast from outside the enum's range throws std::out_of_range.
  return kNames.at(static_cast<size_t>(e));
}

AdMediationSdk& AdMediationSdk::Installed() {
  if (!Slot()) throw std::logic_error("no ad mediation SDK is installed");
  return *Slot();
}

std::shared_ptr<AdMediationSdk> AdMediationSdk::InstalledPtr() {
  return Slot();
}

void AdMediationSdk::Install(std::shared_ptr<AdMediationSdk> sdk) {
  Slot() = std::move(sdk);
}

}  // namespace eh::sdk
