// GameCenterHelper's glue. The report entry points are the iOS side's, not the scripts'.
#include "platform/GameCenterHelper.h"
#include "platform/lua/PlatformBinders.h"
#include "script/lua/Bind.h"
#include "script/lua/LuaEnv.h"

namespace eh::platform {

void BindGameCenterHelper(script::LuaEnv& env) {
  script::BindClass<GameCenterHelper>(env, "GameCenterHelper")
      .StaticMethod(
          "SignIn",
          [](GameCenterHelper::SignInResult act) {
            // SignIn may answer on a thread of the platform's, so it gets a wrapper instead of the
            // script function itself: the answer is queued through PlatformFrameLoop, and Lua runs
            // on the frame loop alone. The false keeps errors of the function from being dropped.
            GameCenterHelper::SignIn(ToFrameLoop(std::move(act), false));
          },
          "Signs in with Game Center; the function gets (status, playerId, token), status 1 on "
          "success "
          "(on the frame loop). Off iOS it is never called.")
      .StaticMethod(
          "getId", [] { return GameCenterHelper::getId(); },
          "The local player's id of the platform's social service; empty where there is none.");
}

}  // namespace eh::platform
