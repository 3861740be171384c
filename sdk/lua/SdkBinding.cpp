// The SDK layer's entries in the binding registry and the component factory: the binders
// of every bound class.
#include "sdk/lua/SdkBinding.h"

#include <utility>

#include "engine/ComponentFactory.h"
#include "script/lua/Bind.h"
#include "script/lua/BindingRegistry.h"
#include "sdk/HelpDeskLauncher.h"
#include "sdk/SupportSdk.h"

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

}  // namespace

void RegisterSdkBindings(std::function<void(std::function<void()>)> queue) {
  engine::ComponentFactory::Register<HelpDeskLauncher>();
  SupportSdkMain::RegisterComponentType();
  script::BindingRegistry::Add("sdk-ads-help-desk", &BindAdsAndHelpDesk);
  RegisterVendorSdkBindings(std::move(queue));
}

}  // namespace eh::sdk
