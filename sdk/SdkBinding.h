// The script binding of the SDK bridges: AdManager and AdHelper (rewarded videos) and
// HelpDeskLauncher (the customer-support screens), with the few support SDK types they
// hand out.
//
//   local ads = AdManager.Instance
//   ads:Initialized()
//   ads:ShowRewardedVideo(function() print("paid") end, "shop")   -- from may be omitted
//   SceneObject("Support"):AddComponent("HelpDeskLauncher")
//   HelpDeskLauncher.Instance:OpenHelpCenter()
//
// Thread: frame loop only.
#pragma once

namespace eh::script {
class LuaEnv;
}

namespace eh::sdk {

void BindSdk(script::LuaEnv& env);
// Adds BindSdk to the binding registry and HelpDeskLauncher to the by-name component
// factory (idempotent). Call once at start-up, before the first environment is made.
void RegisterSdkBindings();

}  // namespace eh::sdk
