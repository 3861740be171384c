// The script binding of the SDK layer: HuaWeiSDKHelper, a component scripts add by name
// (on the Android target); AdManager and AdHelper (rewarded videos) and HelpDeskLauncher
// (the customer-support screens), with the few support SDK types they hand out (every
// target).
//
//   local hw = obj:AddComponent("HuaWeiSDKHelper")
//   hw.onLoginMessage = function(json) ... end
//   hw:Login()
//
//   local ads = AdManager.Instance
//   ads:Initialized()
//   ads:ShowRewardedVideo(function() print("paid") end, "shop")   -- from may be omitted
//   SceneObject("Support"):AddComponent("HelpDeskLauncher")
//   HelpDeskLauncher.Instance:OpenHelpCenter()
//
// Thread: frame loop only.
#pragma once

#include <functional>

namespace eh::script {
class LuaEnv;
}

namespace eh::sdk {

// One binder per bound class, each in the glue file of its class.
void BindAdManager(script::LuaEnv& env);
void BindAdHelper(script::LuaEnv& env);
void BindObjectTemplate(script::LuaEnv& env);
void BindSupportSdkMain(script::LuaEnv& env);
void BindHelpDeskLauncher(script::LuaEnv& env);
// The vendor SDKs of the build's target, registered by the file the build picks for it
// (HuaWeiSDKHelperBinding.cpp on the Android target, NoVendorSdkBinding.cpp elsewhere).
void RegisterVendorSdkBindings(std::function<void(std::function<void()>)> queue);

// Adds the binding to the registry and the component types to the engine's factory;
// queue is the main-thread work queue the Huawei component hands its results to.
// Idempotent.
void RegisterSdkBindings(std::function<void(std::function<void()>)> queue);

}  // namespace eh::sdk
