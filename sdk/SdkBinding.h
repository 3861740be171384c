// The script binding of the SDK layer: HuaWeiSDKHelper, a component scripts add by name
// (on the Android target).
//
//   local hw = obj:AddComponent("HuaWeiSDKHelper")
//   hw.onLoginMessage = function(json) ... end
//   hw:Login()
//
// Thread: frame loop only.
#pragma once

#include <functional>

namespace eh::sdk {

// Adds the binding to the registry and the component type to the engine's factory;
// queue is the main-thread work queue the component hands its results to. Idempotent.
void RegisterSdkBindings(std::function<void(std::function<void()>)> queue);

}  // namespace eh::sdk
