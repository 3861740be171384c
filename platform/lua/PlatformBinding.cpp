/*
 * Gathers the platform layer's binders under the registry name "platform" and holds the queue
 * through which wrapped script functions reach the frame loop.
 */
#include "platform/lua/PlatformBinding.h"

#include "engine/Engine.h"
#include "platform/GameThread.h"
#include "platform/lua/PlatformBinders.h"
#include "script/lua/BindingRegistry.h"

namespace eh::platform {

const script::FrameLoopQueue& PlatformFrameLoop() {
  // Made at the first call and kept until exit, so the returned reference stays valid.
  static const script::FrameLoopQueue queue{&PostToGameThread, &engine::Engine::OnFrameLoop};
  return queue;
}

void BindPlatform(script::LuaEnv& env) {
  BindNativeHelper(env);
  BindiOSHelper(env);
  BindATTAuth(env);
  BindGameCenterHelper(env);
  BindTargetPlatform(env);
}

void RegisterPlatformBindings() {
  script::BindingRegistry::Add("platform", &BindPlatform);
}

}  // namespace eh::platform
