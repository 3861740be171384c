// The classes only the Android target binds.
#include "platform/android/lua/AndroidBinders.h"
#include "platform/lua/PlatformBinders.h"
#include "script/lua/ApiDocs.h"
#include "script/lua/LuaEnv.h"

namespace eh::platform {

void BindTargetPlatform(script::LuaEnv& env) {
  const script::ApiPlatformScope androidOnly(env, {"android-sim"});
  BindGoogleApiClient(env);
  BindJavaObject(env);
  BindAndroidHelper(env);
  BindJniHelper(env);
}

}  // namespace eh::platform
