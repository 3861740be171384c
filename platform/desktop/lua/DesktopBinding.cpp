// The classes only the standalone (desktop) target binds: none. The desktop's services
// reach scripts through the shared classes (NativeHelper's neutral answers).
#include "platform/lua/PlatformBinders.h"

namespace eh::platform {

void BindTargetPlatform(script::LuaEnv&) {}

}  // namespace eh::platform
