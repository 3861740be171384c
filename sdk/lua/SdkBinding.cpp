// The SDK layer's entries in the binding registry and the component factory: the binders
// of every bound class.
#include "sdk/lua/SdkBinding.h"

#include <utility>

#include "engine/ComponentFactory.h"
#include "script/lua/Bind.h"
#include "script/lua/BindingRegistry.h"
#include "sdk/HelpDeskLauncher.h"
#include "sdk/SupportSdk.h"

#ifdef EH_SDK_HMS
#include "sdk/HuaWeiSDKHelper.h"
#endif

namespace eh::sdk {
namespace {

// AdManager, AdHelper and HelpDeskLauncher: every target has them.
void BindAdsAndHelpDesk(script::LuaEnv& env) {
  BindAdManager(env);
  BindAdHelper(env);
  BindObjectTemplate(env);
  BindSupportSdkMain(env);
  BindHelpDeskLauncher(env);
}

#ifdef EH_SDK_HMS
void BindSdk(script::LuaEnv& env) {
  const script::ApiPlatformScope androidOnly(env, {"android-sim"});
  BindHuaWeiSDKHelper(env);
}
#endif

}  // namespace

void RegisterSdkBindings([[maybe_unused]] std::function<void(std::function<void()>)> queue) {
  engine::ComponentFactory::Register<HelpDeskLauncher>();
  SupportSdkMain::RegisterComponentType();
  script::BindingRegistry::Add("sdk-ads-help-desk", &BindAdsAndHelpDesk);
#ifdef EH_SDK_HMS
  SetHuaWeiFrameLoopQueue(queue);
  HuaWeiSDKHelper::SetMainThreadQueue(std::move(queue));
  engine::ComponentFactory::Register<HuaWeiSDKHelper>();
  script::BindingRegistry::Add("sdk", &BindSdk);
#endif
}

}  // namespace eh::sdk
