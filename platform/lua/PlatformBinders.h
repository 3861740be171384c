// The platform layer's binders, one per bound class, and what they share. BindPlatform
// runs them in this order.
//
// Thread: frame loop only (binders run on the environment's thread).
#pragma once

#include <functional>

#include "script/lua/FrameLoopWork.h"

namespace eh::script {
class LuaEnv;
}

namespace eh::platform {

void BindNativeHelper(script::LuaEnv& env);
void BindiOSHelper(script::LuaEnv& env);
void BindATTAuth(script::LuaEnv& env);
void BindGameCenterHelper(script::LuaEnv& env);
// The classes only the build's target has. Defined once per target, in the target's own
// glue (platform/android/lua/, platform/desktop/lua/), chosen by the build.
void BindTargetPlatform(script::LuaEnv& env);

// The platform's way to the frame loop (PostToGameThread), for script functions the
// platform may call on its UI thread or a Java thread.
const script::FrameLoopQueue& PlatformFrameLoop();

template <class... A>
std::function<void(A...)> ToFrameLoop(std::function<void(A...)> fn, bool dropErrors) {
  return script::ToFrameLoop(PlatformFrameLoop(), std::move(fn), dropErrors);
}

}  // namespace eh::platform
