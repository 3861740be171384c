// The script binding of the platform layer: NativeHelper, iOSHelper, ATTAuth and
// GameCenterHelper on every target; the classes of the build's own target beside them
// (on the Android target AndroidHelper, GoogleApiClient, JniHelper and Java handles,
// "JavaObject"; platform/android/lua/).
//
//   if NativeHelper.isAndroid then AndroidHelper.CopyTextToClipboard(code) end
//   AndroidHelper.ShowAlert("Update", "Get it now", "OK", function() ... end)   -- runs on the
//   frame loop local activity = AndroidHelper.GetCurrentActivity() local name =
//   JniHelper.JavaObjectCallFuncString(activity, "getPackageName", {})
//
// Script functions never run off the frame loop: an action that the platform calls on
// its UI thread or on a Java thread (RunOnUiThread's action, an alert button's action, a
// refreshed push token) is queued for the frame loop there and runs in a later frame;
// its reference is let go on the frame loop too.
//
// Thread: frame loop only (binders run on the environment's thread).
#pragma once

namespace eh::script {
class LuaEnv;
}

namespace eh::platform {

void BindPlatform(script::LuaEnv& env);
// Adds BindPlatform to the binding registry. Idempotent.
void RegisterPlatformBindings();

}  // namespace eh::platform
