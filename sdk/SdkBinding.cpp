// Lua glue for the SDK bridges. Ad event handlers take the ad's description as optional
// text; the support SDK's account settings are readable, its client id is not bound.
#include "sdk/SdkBinding.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/ComponentFactory.h"
#include "script/lua/Bind.h"
#include "script/lua/BindingRegistry.h"
#include "script/lua/LuaEnv.h"
#include "sdk/AdManager.h"
#include "sdk/HelpDeskLauncher.h"
#include "sdk/ObjectTemplate.h"
#include "sdk/SupportSdk.h"

namespace eh::sdk {
namespace {

// The handler's lines in the reference: what the SDK calls it for.
std::string HandlerDoc(const AdManager::Subscription& s) {
  return "Handler of the SDK's " + std::string(AdEventName(s.event)) +
         " event (the SDK calls it; the ad's description is optional).";
}

}  // namespace

void BindSdk(script::LuaEnv& env) {
  auto ads = script::BindClass<AdManager>(env, "AdManager");
  ads.Base<engine::Component>()
      .StaticProperty(
          "Instance",
          [] {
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
    ads.Method(
        s.name,
        [h = s.handler](AdManager& m, std::optional<std::string> adInfo) {
          AdEventArgs args;
          args.adInfo = adInfo.value_or("");
          (m.*h)(args);
        },
        HandlerDoc(s));
  }

  script::BindClass<AdHelper>(env, "AdHelper")
      .StaticMethod(
          "SetAdvertiserTrackingEnabled",
          [](bool advertiserTrackingEnabled) {
            AdHelper::SetAdvertiserTrackingEnabled(advertiserTrackingEnabled);
          },
          "Accepts the advertiser-tracking switch; no SDK of this host needs it.");

  script::BindClass<ObjectTemplate>(env, "ObjectTemplate")
      .StaticMethod(
          "FromFile", [](const std::string& file) { return PackageTemplateFile(file); },
          "A template file of the package (below its assets folder), read at each instantiation.")
      .Property(
          "Name", [](const ObjectTemplate& t) { return t.name; }, "The template's name.");

  script::BindClass<SupportSdkMain>(env, "SupportSdkMain")
      .Base<engine::Component>()
      .Property(
          "ApplicationId", [](const SupportSdkMain& m) { return m.settings.applicationId; },
          "The help-desk account's application id.")
      .Property(
          "HelpDeskUrl", [](const SupportSdkMain& m) { return m.settings.helpDeskUrl; },
          "The help desk's https address.")
      .Property(
          "Locale", [](const SupportSdkMain& m) { return m.settings.locale; },
          "The help desk's language.")
      .Property(
          "HasUi", [](const SupportSdkMain& m) { return m.ui != nullptr; },
          "Whether the SDK's screens are available.");

  script::BindClass<HelpDeskLauncher>(env, "HelpDeskLauncher")
      .Base<engine::Component>()
      .StaticProperty(
          "Instance", [] { return HelpDeskLauncher::Instance(); },
          "The first launcher made, or nil before one.")
      .Field("helpDeskTemplate", &HelpDeskLauncher::helpDeskTemplate,
             "The support SDK's template with the account it stores (desktop: the device profile's "
             "\"support\").")
      .Field("helpDeskObject", &HelpDeskLauncher::helpDeskObject,
             "The SDK object this launcher made; kept across scene loads.")
      .Field("helpDeskMain", &HelpDeskLauncher::helpDeskMain,
             "The SDK's main component on helpDeskObject, or nil when the template failed.")
      .Method(
          "Awake", [](HelpDeskLauncher& l) { l.Awake(); },
          "Makes a further SDK object from the template (done once when the launcher is made).")
      .Method("OpenHelpCenter", &HelpDeskLauncher::OpenHelpCenter,
              "Opens the help center; nothing without helpDeskMain or its UI.")
      .Method("OpenSupport", &HelpDeskLauncher::OpenSupport,
              "Opens the support request form with empty tags; nothing without helpDeskMain or its "
              "UI.");
}

void RegisterSdkBindings() {
  engine::ComponentFactory::Register<HelpDeskLauncher>();
  SupportSdkMain::RegisterComponentType();
  script::BindingRegistry::Add("sdk", &BindSdk);
}

}  // namespace eh::sdk
