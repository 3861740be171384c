// Lua glue of AdManager and AdHelper. Ad event handlers take the ad's description as
// optional text.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "script/lua/Bind.h"
#include "script/lua/LuaEnv.h"
#include "sdk/AdManager.h"
#include "sdk/lua/SdkBinding.h"

namespace eh::sdk {
namespace {

// The handler's lines in the reference: what the SDK calls it for.
std::string HandlerDoc(const AdManager::Subscription& s) {
  // Builds the text from the SDK event's name, not from the method's, so the reference shows which
  // event leads to which handler.
  return "Handler of the SDK's " + std::string(AdEventName(s.event)) +
         " event (the SDK calls it; the ad's description is optional).";
}

}  // namespace

// Registers the class with its fixed members first, then adds one method per row of
// AdManager::kSubscriptions. A handler added to that table therefore becomes callable from scripts
// with no change here.
void BindAdManager(script::LuaEnv& env) {
  auto ads = script::BindClass<AdManager>(env, "AdManager");
  ads.Base<engine::Component>()
      .StaticProperty(
          "Instance",
          [] {
            // shared_from_this returns a pointer to a base type, so it is cast back to AdManager.
            // The script receives a shared pointer and takes part in the ownership instead of
            // holding a bare reference.
            return std::static_pointer_cast<AdManager>(AdManager::Instance().shared_from_this());
          },
          "The one AdManager, made on first use on its own object kept across scene loads.")
      .StaticField("appKey", &AdManager::appKey,
                   "The ad SDK's application key; Initialized sets it from the package setting.")
      .StaticField(
          "uniqueUserId", &AdManager::uniqueUserId,
          "A user identifier kept for the scripts (\"test\" at first); never sent to the SDK.")
      .Field("rewardsCallback", &AdManager::rewardsCallback,
             "The reward function of the last show request that found a video.")
      .Property(
          "IsPlayRewardVideo", &AdManager::IsPlayRewardVideo,
          "True from a show request that found a video until its reward, close or show failure.")
      .Method("Initialized", &AdManager::Initialized,
              "Reads the package setting ad_app_key (9 lowercase hex digits), initialises the SDK, "
              "subscribes the handlers once.")
      .Method(
          "ShowRewardedVideo",
          [](AdManager& m, std::function<void()> callback, std::optional<std::string> from) {
            // The second argument may be left out in a script; it then arrives as an empty string.
            // The callback is moved on, since this wrapper has no further use for it.
            m.ShowRewardedVideo(std::move(callback), from.value_or(""));
          },
          "Shows a rewarded video if one is available; the function runs once it is watched.")
      .Method("IsRewardedVideoAvailable", &AdManager::IsRewardedVideoAvailable,
              "Whether the SDK has a rewarded video to show (desktop: the device profile's \"ads\" "
              "section).")
      .Method(
          "OnApplicationPause", [](AdManager& m, bool isPaused) { m.OnApplicationPause(isPaused); },
          "Logs the pause state and passes it to the SDK (the engine calls it).");
  // The event handlers, as the SDK calls them; named by the subscription table.
  for (const AdManager::Subscription& s : AdManager::kSubscriptions) {
    // The lambda copies the member pointer out of the row, so it does not depend on the loop
    // variable after registration. The bound handler is the same member function the table names,
    // so a script can call it directly to run an event's reaction without the SDK raising it.
    ads.Method(
        s.name,
        [h = s.handler](AdManager& m, std::optional<std::string> adInfo) {
          // Only the description can come from a script. The other fields keep their defaults, so
          // a handler called this way sees no placement, error text or availability from a real
          // event.
          AdEventArgs args;
          args.adInfo = adInfo.value_or("");
          (m.*h)(args);
        },
        HandlerDoc(s));
  }
}

// Binds a static method only, so scripts call it on the class and need no AdHelper object.
void BindAdHelper(script::LuaEnv& env) {
  script::BindClass<AdHelper>(env, "AdHelper")
      .StaticMethod(
          "SetAdvertiserTrackingEnabled",
          [](bool advertiserTrackingEnabled) {
            AdHelper::SetAdvertiserTrackingEnabled(advertiserTrackingEnabled);
          },
          "Accepts the advertiser-tracking switch; no SDK of this host needs it.");
}

}  // namespace eh::sdk
