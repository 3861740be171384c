// Lua glue of the platform layer. Java handles cross as userdata of "JavaObject" (a Java
// null as nil); Java call arguments as a sequence table of nil, booleans, integers,
// numbers, strings and handles.
#include "platform/PlatformBinding.h"

#include <memory>

#include "engine/Engine.h"
#include "platform/GameCenterHelper.h"
#include "platform/GameThread.h"
#include "platform/NativeHelper.h"
#include "platform/iOSHelper.h"
#include "script/lua/Bind.h"
#include "script/lua/BindingRegistry.h"
#include "script/lua/Bytes.h"
#include "script/lua/LuaEnv.h"

#ifdef EH_PLATFORM_ANDROID
#include "platform/android/AndroidHelper.h"
#include "platform/android/GoogleApiClient.h"
#include "platform/android/JniHelper.h"
#include "java/JavaObject.h"
#endif

namespace eh::platform {
namespace {

// A script function, made safe to call from any thread: off the frame loop the call is
// queued for it; the function's reference is let go on the frame loop as well.
// dropErrors: its errors vanish (the UI-thread runner's promise); else the queue logs them.
template <class... A>
std::function<void(A...)> ToFrameLoop(std::function<void(A...)> fn, bool dropErrors) {
  if (!fn) return {};
  struct Held {
    std::function<void(A...)> fn;
  };
  std::shared_ptr<Held> held(new Held{std::move(fn)}, [](Held* h) {
    if (engine::Engine::OnFrameLoop()) {
      delete h;
      return;
    }
    try {
      PostToGameThread([h] { delete h; });
    } catch (...) {
      // No frame loop to hand it to: keeping it beats touching the environment here.
    }
  });
  return [held, dropErrors](A... args) {
    auto run = [held, dropErrors, args...] {
      if (!dropErrors) return held->fn(args...);
      try {
        held->fn(args...);
      } catch (...) {
      }
    };
    if (engine::Engine::OnFrameLoop())
      run();
    else
      PostToGameThread(std::move(run));
  };
}

[[maybe_unused]] std::function<void()> ToFrameLoop(std::function<void()> fn, bool dropErrors) {
  return ToFrameLoop<>(std::move(fn), dropErrors);
}

#ifdef EH_PLATFORM_ANDROID
using java::JavaObject;
using JavaPtr = std::shared_ptr<JavaObject>;

JavaPtr Wrap(JavaObject o) { return o.IsNull() ? nullptr : std::make_shared<JavaObject>(std::move(o)); }
const JavaObject& Need(const JavaObject* o) {
  static const JavaObject null;
  return o ? *o : null;  // the bridge raises the null-handle error, naming the call
}

struct JavaArgs {
  std::vector<java::JavaValue> values;
};
#endif

}  // namespace
}  // namespace eh::platform

#ifdef EH_PLATFORM_ANDROID
namespace eh::script {

template <>
struct Stack<platform::JavaArgs> {
  // Throws ConversionError only: C++ objects may be alive here.
  static platform::JavaArgs Get(lua_State* L, int idx) {
    platform::JavaArgs out;
    if (lua_isnoneornil(L, idx)) return out;
    if (!lua_istable(L, idx)) detail::ThrowExpected(L, idx, "table of Java arguments");
    const lua_Integer n = luaL_len(L, idx);
    for (lua_Integer i = 1; i <= n; ++i) {
      lua_geti(L, idx, i);  // +1
      switch (lua_type(L, -1)) {
        case LUA_TNIL: out.values.emplace_back(nullptr); break;
        case LUA_TBOOLEAN: out.values.emplace_back(lua_toboolean(L, -1) != 0); break;
        case LUA_TNUMBER:
          if (lua_isinteger(L, -1)) {
            const lua_Integer v = lua_tointeger(L, -1);
            if (v >= INT32_MIN && v <= INT32_MAX) out.values.emplace_back(static_cast<int32_t>(v));
            else out.values.emplace_back(static_cast<int64_t>(v));
          } else {
            out.values.emplace_back(static_cast<double>(lua_tonumber(L, -1)));
          }
          break;
        case LUA_TSTRING: {
          size_t len = 0;
          const char* s = lua_tolstring(L, -1, &len);
          out.values.emplace_back(std::string(s, len));
          break;
        }
        default: {
          const java::JavaObject* o = detail::GetObjectPtr<java::JavaObject>(L, -1);
          if (!o) {
            lua_pop(L, 1);
            throw ConversionError(idx, "Java argument " + std::to_string(i) + " must be nil, a boolean, a number, a string or a JavaObject");
          }
          out.values.emplace_back(*o);
        }
      }
      lua_pop(L, 1);
    }
    return out;
  }
  static bool Accepts(lua_State* L, int idx, bool) noexcept { return lua_isnoneornil(L, idx) || lua_istable(L, idx); }
};

}  // namespace eh::script
#endif

namespace eh::platform {

void BindPlatform(script::LuaEnv& env) {
  using Callback = std::function<void()>;
  using TextCallback = std::function<void(const std::string&)>;
  using script::Bytes;

  script::BindClass<NativeHelper>(env, "NativeHelper")
      .StaticProperty("isDebug", [] { return NativeHelper::isDebug(); })
      .StaticProperty("isEditor", [] { return NativeHelper::isEditor(); })
      .StaticProperty("isAndroid", [] { return NativeHelper::isAndroid(); })
      .StaticProperty("isIOS", [] { return NativeHelper::isIOS(); })
      .StaticProperty("isStandalone", [] { return NativeHelper::isStandalone(); })
      .StaticProperty("IsSimulateMode", [] { return NativeHelper::IsSimulateMode(); })
      .StaticMethod("GetSystemCountry", [] { return NativeHelper::GetSystemCountry(); })
      .StaticProperty("GooglePlayAvailability", [] { return NativeHelper::GooglePlayAvailability(); })
      .StaticMethod("InitNotification", [] { NativeHelper::InitNotification(); })
      .StaticMethod("SendLocalNotification",
                    [](int secondsAfter, const std::string& title, const std::string& text, int iconBadgeNumber) {
                      NativeHelper::SendLocalNotification(secondsAfter, title, text, iconBadgeNumber);
                    })
      .StaticMethod("CancelLocalNotification", [] { NativeHelper::CancelLocalNotification(); })
      .StaticMethod("InitRemoteNotification",
                    [](TextCallback onToken) { NativeHelper::InitRemoteNotification(ToFrameLoop(std::move(onToken), false)); })
      .StaticMethod("GetBundleId", [] { return NativeHelper::GetBundleId(); })
      .StaticProperty("SystemLanguage", [] { return NativeHelper::SystemLanguage(); })
      .StaticMethod("DecompressionFile",
                    [](const std::string& intputFileName, const std::string& outputFileName) {
                      return NativeHelper::DecompressionFile(intputFileName, outputFileName);
                    })
      .StaticMethod("DecompressionData",
                    [](const Bytes& input, const std::string& outputFileName) {
                      return NativeHelper::DecompressionData(input.data, outputFileName);
                    })
      .StaticMethod("DecompressionToBuff",
                    [](const Bytes& input) -> std::optional<Bytes> {
                      auto out = NativeHelper::DecompressionToBuff(input.data);
                      if (!out) return std::nullopt;
                      return Bytes(std::move(*out));
                    })
      .StaticMethod("RunOnGameThread", [](Callback act) { NativeHelper::RunOnGameThread(std::move(act)); })
      .StaticMethod("GetPlatform", [] { return NativeHelper::GetPlatform(); });

  script::BindClass<iOSHelper>(env, "iOSHelper")
      .StaticProperty("isDebug", [] { return iOSHelper::isDebug(); })
      .StaticMethod("CanOpenURL", [](const std::string& url) { return iOSHelper::CanOpenURL(url); })
      .StaticMethod("GetCountryCode", [] { return iOSHelper::GetCountryCode(); })
      .StaticMethod("GetPackageValue", [](const std::string& key) { return iOSHelper::GetPackageValue(key); })
      .StaticMethod("GetBundleId", [] { return iOSHelper::GetBundleId(); })
      .StaticMethod("InitNotification", [] { iOSHelper::InitNotification(); })
      .StaticMethod("SendLocalNotification", [](int s, const std::string& t, const std::string& x, int b) {
        iOSHelper::SendLocalNotification(s, t, x, b);
      })
      .StaticMethod("CancelLocalNotification", [] { iOSHelper::CancelLocalNotification(); })
      .StaticMethod("InitRemoteNotification", [](TextCallback onToken) { iOSHelper::InitRemoteNotification(onToken); })
      .StaticOverloads(
          "ShowAlert",
          [](const std::string& t, const std::string& c, const std::string& ok, Callback a) {
            iOSHelper::ShowAlert(t, c, ok, a);
          },
          [](const std::string& t, const std::string& c, const std::string& ok, Callback a, const std::string& cancel,
             Callback b) { iOSHelper::ShowAlert(t, c, ok, a, cancel, b); })
      .StaticMethod("OpenAppStore", [] { iOSHelper::OpenAppStore(); })
      .StaticMethod("CopyTextToClipboard", [](const std::string& t) { iOSHelper::CopyTextToClipboard(t); });

  script::BindClass<ATTAuth>(env, "ATTAuth")
      .Constructor<>()
      .StaticMethod("RequestTrackingAuthorizationWithCompletionHandler",
                    [](std::function<void(int)> getResult) {
                      ATTAuth::RequestTrackingAuthorizationWithCompletionHandler(getResult);
                    })
      .StaticMethod("GetAppTrackingAuthorizationStatus", [] { return ATTAuth::GetAppTrackingAuthorizationStatus(); })
      .Method("GetAuthorizationStatus", [](ATTAuth& a, const std::string& status) { a.GetAuthorizationStatus(status); });

  // The report entry points are the iOS side's, not the scripts'.
  script::BindClass<GameCenterHelper>(env, "GameCenterHelper")
      .StaticMethod("SignIn",
                    [](GameCenterHelper::SignInResult act) { GameCenterHelper::SignIn(ToFrameLoop(std::move(act), false)); })
      .StaticMethod("getId", [] { return GameCenterHelper::getId(); });

#ifdef EH_PLATFORM_ANDROID
  using AuthResult = GoogleApiClient::AuthResult;
  script::BindClass<GoogleApiClient>(env, "GoogleApiClient")
      .Constructor<>()
      .Method("Init", [](GoogleApiClient& g, std::optional<std::string> id) { g.Init(id); })
      .Method("SilentSignIn", [](GoogleApiClient& g) { g.SilentSignIn(); })
      .Method("SignIn", [](GoogleApiClient& g) { g.SignIn(); })
      .Method("SignOut", [](GoogleApiClient& g) { g.SignOut(); })
      .Method("Disconnect", [](GoogleApiClient& g) { g.Disconnect(); })
      // Read on Java threads when a result arrives: the script function is wrapped so it
      // runs, and is let go, on the frame loop.
      .Property(
          "SilentAuthResultAct", [](const GoogleApiClient& g) { return g.SilentAuthResultAct(); },
          [](GoogleApiClient& g, AuthResult act) { g.SetSilentAuthResultAct(ToFrameLoop(std::move(act), false)); })
      .Property(
          "AuthResultAct", [](const GoogleApiClient& g) { return g.AuthResultAct(); },
          [](GoogleApiClient& g, AuthResult act) { g.SetAuthResultAct(ToFrameLoop(std::move(act), false)); });

  script::BindClass<JavaObject>(env, "JavaObject")
      .Method("ClassName", [](const JavaObject& o) { return o.ClassName(); })
      .Method("SameObject", [](const JavaObject& o, const JavaObject* other) { return o.SameObject(Need(other)); });

  script::BindClass<AndroidHelper>(env, "AndroidHelper")
      .StaticMethod("GetCurrentActivity", [] { return Wrap(AndroidHelper::GetCurrentActivity()); })
      .StaticMethod("RunOnUiThread", [](Callback act) { AndroidHelper::RunOnUiThread(ToFrameLoop(std::move(act), true)); })
      .StaticMethod("GetStringExtra", [](const std::string& name) { return AndroidHelper::GetStringExtra(name); })
      .StaticMethod("GetResourceString", [](const std::string& name) { return AndroidHelper::GetResourceString(name); })
      .StaticMethod("GetBundleId", [] { return AndroidHelper::GetBundleId(); })
      .StaticMethod("GetObbDir", [] { return AndroidHelper::GetObbDir(); })
      .StaticProperty("GooglePlayAvailability", [] { return AndroidHelper::GooglePlayAvailability(); })
      .StaticProperty("isDebug", [] { return AndroidHelper::isDebug(); })
      .StaticMethod("GetAllInstallPackage", [] { return AndroidHelper::GetAllInstallPackage(); })
      .StaticProperty("SystemCountry", [] { return AndroidHelper::SystemCountry(); })
      .StaticMethod("GetPackageValue", [](const std::string& key) { return AndroidHelper::GetPackageValue(key); })
      .StaticProperty("PackageName", [] { return AndroidHelper::PackageName(); })
      .StaticMethod("GetPackageName", [] { return AndroidHelper::GetPackageName(); })
      .StaticProperty("PackageSignatures", [] { return AndroidHelper::PackageSignatures(); })
      .StaticMethod("GetPackageSignatures", [] { return AndroidHelper::GetPackageSignatures(); })
      .StaticOverloads(
          "ShowAlert",
          [](const std::string& title, const std::string& content, const std::string& buttonOK, Callback action) {
            AndroidHelper::ShowAlert(title, content, buttonOK, ToFrameLoop(std::move(action), false));
          },
          [](const std::string& title, const std::string& content, const std::string& buttonOK, Callback actionOK,
             const std::string& buttonCancel, Callback actionCancel) {
            AndroidHelper::ShowAlert(title, content, buttonOK, ToFrameLoop(std::move(actionOK), false), buttonCancel,
                                     ToFrameLoop(std::move(actionCancel), false));
          })
      .StaticMethod("OpenGooglePlayStore", [] { AndroidHelper::OpenGooglePlayStore(); })
      .StaticMethod("CopyTextToClipboard", [](const std::string& text) { AndroidHelper::CopyTextToClipboard(text); })
      .StaticMethod("GetKeyboardHeight", [] { return AndroidHelper::GetKeyboardHeight(); })
      .StaticMethod("InitNotification", [] { AndroidHelper::InitNotification(); })
      .StaticMethod("SendLocalNotification",
                    [](int secondsAfter, const std::string& title, const std::string& text, int id) {
                      AndroidHelper::SendLocalNotification(secondsAfter, title, text, id);
                    })
      .StaticMethod("CancelLocalNotification", [] { AndroidHelper::CancelLocalNotification(); })
      .StaticMethod("InitRemoteNotification", [](TextCallback onToken) {
        AndroidHelper::InitRemoteNotification(ToFrameLoop(std::move(onToken), false));
      });

  using JH = JniHelper;
  auto args = [](const JavaArgs& a) { return std::span<const java::JavaValue>(a.values); };
  script::BindClass<JniHelper>(env, "JniHelper")
      .StaticMethod("JavaObjectGetStatic", [](const JavaObject* o, const std::string& f) { return Wrap(JH::JavaObjectGetStatic(Need(o), f)); })
      .StaticMethod("JavaObjectGetStaticInt", [](const JavaObject* o, const std::string& f) { return JH::JavaObjectGetStaticInt(Need(o), f); })
      .StaticMethod("JavaObjectGetStaticString", [](const JavaObject* o, const std::string& f) { return JH::JavaObjectGetStaticString(Need(o), f); })
      .StaticMethod("JavaObjectGetField", [](const JavaObject* o, const std::string& f) { return Wrap(JH::JavaObjectGetField(Need(o), f)); })
      .StaticMethod("JavaObjectGetFieldInt", [](const JavaObject* o, const std::string& f) { return JH::JavaObjectGetFieldInt(Need(o), f); })
      .StaticMethod("JavaObjectGetFieldString", [](const JavaObject* o, const std::string& f) { return JH::JavaObjectGetFieldString(Need(o), f); })
      .StaticMethod("JavaObjectCallStaticFunc", [args](const JavaObject* o, const std::string& m, const JavaArgs& a) {
        return Wrap(JH::JavaObjectCallStaticFunc(Need(o), m, args(a)));
      })
      .StaticMethod("JavaObjectCallStaticFuncInt", [args](const JavaObject* o, const std::string& m, const JavaArgs& a) {
        return JH::JavaObjectCallStaticFuncInt(Need(o), m, args(a));
      })
      .StaticMethod("JavaObjectCallStaticFuncString", [args](const JavaObject* o, const std::string& m, const JavaArgs& a) {
        return JH::JavaObjectCallStaticFuncString(Need(o), m, args(a));
      })
      .StaticMethod("JavaObjectCallFunc", [args](const JavaObject* o, const std::string& m, const JavaArgs& a) {
        return Wrap(JH::JavaObjectCallFunc(Need(o), m, args(a)));
      })
      .StaticMethod("JavaObjectCallFuncInt", [args](const JavaObject* o, const std::string& m, const JavaArgs& a) {
        return JH::JavaObjectCallFuncInt(Need(o), m, args(a));
      })
      .StaticMethod("JavaObjectCallFuncString", [args](const JavaObject* o, const std::string& m, const JavaArgs& a) {
        return JH::JavaObjectCallFuncString(Need(o), m, args(a));
      });
#endif
}

void RegisterPlatformBindings() { script::BindingRegistry::Add("platform", &BindPlatform); }

}  // namespace eh::platform
