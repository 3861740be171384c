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

void BindSdk(script::LuaEnv& env) {
  auto ads = script::BindClass<AdManager>(env, "AdManager");
  ads.Base<engine::Component>()
      .StaticProperty(
          "Instance",
          [] {
            return std::static_pointer_cast<AdManager>(AdManager::Instance().shared_from_this());
          })
      .StaticField("appKey", &AdManager::appKey)
      .StaticField("uniqueUserId", &AdManager::uniqueUserId)
      .Field("rewardsCallback", &AdManager::rewardsCallback)
      .Property("IsPlayRewardVideo", &AdManager::IsPlayRewardVideo)
      .Method("Initialized", &AdManager::Initialized)
      .Method("ShowRewardedVideo",
              [](AdManager& m, std::function<void()> callback, std::optional<std::string> from) {
                m.ShowRewardedVideo(std::move(callback), from.value_or(""));
              })
      .Method("IsRewardedVideoAvailable", &AdManager::IsRewardedVideoAvailable)
      .Method("OnApplicationPause",
              [](AdManager& m, bool isPaused) { m.OnApplicationPause(isPaused); });
  // The event handlers, as the SDK calls them.
  for (const AdManager::Subscription& s : AdManager::kSubscriptions) {
    ads.Method(s.name, [h = s.handler](AdManager& m, std::optional<std::string> adInfo) {
      AdEventArgs args;
      args.adInfo = adInfo.value_or("");
      (m.*h)(args);
    });
  }

  script::BindClass<AdHelper>(env, "AdHelper")
      .StaticMethod("SetAdvertiserTrackingEnabled", [](bool advertiserTrackingEnabled) {
        AdHelper::SetAdvertiserTrackingEnabled(advertiserTrackingEnabled);
      });

  script::BindClass<ObjectTemplate>(env, "ObjectTemplate")
      .Property("Name", [](const ObjectTemplate& t) { return t.name; });

  script::BindClass<SupportSdkMain>(env, "SupportSdkMain")
      .Base<engine::Component>()
      .Property("ApplicationId", [](const SupportSdkMain& m) { return m.settings.applicationId; })
      .Property("HelpDeskUrl", [](const SupportSdkMain& m) { return m.settings.helpDeskUrl; })
      .Property("Locale", [](const SupportSdkMain& m) { return m.settings.locale; })
      .Property("HasUi", [](const SupportSdkMain& m) { return m.ui != nullptr; });

  script::BindClass<HelpDeskLauncher>(env, "HelpDeskLauncher")
      .Base<engine::Component>()
      .StaticProperty("Instance", [] { return HelpDeskLauncher::Instance(); })
      .Field("helpDeskTemplate", &HelpDeskLauncher::helpDeskTemplate)
      .Field("helpDeskObject", &HelpDeskLauncher::helpDeskObject)
      .Field("helpDeskMain", &HelpDeskLauncher::helpDeskMain)
      .Method("Awake", [](HelpDeskLauncher& l) { l.Awake(); })
      .Method("OpenHelpCenter", &HelpDeskLauncher::OpenHelpCenter)
      .Method("OpenSupport", &HelpDeskLauncher::OpenSupport);
}

}  // namespace

void RegisterSdkBindings() {
  engine::ComponentFactory::Register<HelpDeskLauncher>();
  script::BindingRegistry::Add("sdk", &BindSdk);
}

}  // namespace eh::sdk
