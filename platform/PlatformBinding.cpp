// Lua glue of the platform layer. Java handles cross as userdata of "JavaObject" (a Java
// null as nil); Java call arguments as a sequence table of nil, booleans, integers,
// numbers, strings and handles.
#include "platform/PlatformBinding.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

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
#include "java/JavaObject.h"
#include "platform/android/AndroidHelper.h"
#include "platform/android/GoogleApiClient.h"
#include "platform/android/JniHelper.h"
#endif

namespace eh::platform {
namespace {

// A script function, made safe to call from any thread: off the frame loop the call is
// queued for it; the function's reference is let go on the frame loop as well.
// dropErrors: its errors vanish (the UI-thread runner's promise); else the queue logs them.
template <class... A>
std::function<void(A...)> ToFrameLoop(std::function<void(A...)> fn, bool dropErrors) {
  // An empty function stays empty instead of becoming a wrapper around nothing, so tests such as
  // the "if (!act) return" in RunOnUiThread still see that there is nothing to call.
  if (!fn) return {};
  // The script function sits in one heap object, so copies of the returned wrapper share it by
  // pointer. Copying or dropping a wrapper on a Java thread therefore changes only the shared_ptr
  // count and leaves the script function itself alone until the last owner goes.
  struct Held {
    std::function<void(A...)> fn;
  };
  // The custom deleter decides on which thread the script function dies. The last wrapper may be
  // dropped on any thread, for instance when Java lets go of a listener, yet destroying the
  // function touches the Lua environment, which belongs to the frame loop.
  std::shared_ptr<Held> held(new Held{std::move(fn)}, [](Held* h) {
    // On the frame loop the delete can happen at once, with no need for a queue. This branch also
    // covers a release during an ordinary script call.
    if (engine::Engine::OnFrameLoop()) {
      delete h;
      return;
    }
    // A deleter must not throw, and PostToGameThread does throw when no queue was plugged in or
    // the queue refuses the work. In that case nothing was queued, so the held function is simply
    // never deleted.
    try {
      // The raw pointer passes to the queued work, which becomes its only owner, as the shared_ptr
      // has already given it up.
      PostToGameThread([h] { delete h; });
    } catch (...) {
      // No frame loop to hand it to: keeping it beats touching the environment here.
    }
  });
  // The wrapper returns nothing to its caller. Off the frame loop the script function has not even
  // run when the call comes back, so code on a Java thread must not rely on its effects.
  return [held, dropErrors](A... args) {
    // The captures copy each argument, even where A is a reference such as const std::string&. A
    // token passed from a Java callback may be gone once that callback returns, but the queued
    // call still has its own copy. The copy of held keeps the script function alive until the call
    // has run.
    auto run = [held, dropErrors, args...] {
      // With dropErrors false an error leaves run(): it reaches the queue when the call was
      // queued, but the direct caller when the wrapper was called on the frame loop.
      if (!dropErrors) return held->fn(args...);
      try {
        held->fn(args...);
      } catch (...) {
      }
    };
    // A call made on the frame loop runs inside the wrapper, not on a later frame. It can
    // therefore overtake calls from other threads that still wait in the queue. Off the loop, an
    // error from PostToGameThread goes to whoever called the wrapper.
    if (engine::Engine::OnFrameLoop())
      run();
    else
      PostToGameThread(std::move(run));
  };
}

// Overload for functions without arguments, which in this file only the Android bindings use,
// hence maybe_unused for the other targets.
[[maybe_unused]] std::function<void()> ToFrameLoop(std::function<void()> fn, bool dropErrors) {
  // The explicit empty template list picks the template above. A plain ToFrameLoop call would
  // choose this non-template overload again and recurse without end.
  return ToFrameLoop<>(std::move(fn), dropErrors);
}

#ifdef EH_PLATFORM_ANDROID
using java::JavaObject;
using JavaPtr = std::shared_ptr<JavaObject>;

// Turns a bridge result into what scripts see: a Java null becomes a null pointer and so nil, and
// anything else moves into a shared handle. Bindings that return a Java object go through here, so
// a script can test the result against nil rather than hold a handle to nothing.
JavaPtr Wrap(JavaObject o) {
  return o.IsNull() ? nullptr : std::make_shared<JavaObject>(std::move(o));
}
// The counterpart of Wrap for incoming handles: a nil from a script arrives as a null pointer and
// leaves as a null JavaObject, so the bindings never dereference the pointer themselves.
const JavaObject& Need(const JavaObject* o) {
  // Static, because the function returns a reference: the null object has to outlive the call.
  static const JavaObject null;
  return o ? *o : null;  // the bridge raises the null-handle error, naming the call
}

// A type of its own for the argument table, so that the Stack specialisation below is chosen for
// it. It owns the converted values, and the JniHelper bindings pass them on as a span, which is
// valid only while this object lives.
struct JavaArgs {
  std::vector<java::JavaValue> values;
};
#endif

// An argument of the LZMA operations, read in place (no copy of a large payload). Any
// value that cannot serve, nil or a missing argument included, is held as absent, and the
// operation answers its failure result for it rather than raising: nothing escapes them.
struct LzmaBytes {
  // A view into Lua's own string memory, not a copy. It may be used only during the bound call
  // that received it and must not be stored or captured for later work.
  std::optional<std::string_view> bytes;  // a string's bytes; a number is not a payload
};
// Paths are short and are copied, so unlike LzmaBytes this type does not depend on the Lua stack
// after the conversion.
struct LzmaPath {
  std::optional<std::string> text;  // a string, or a number as Lua's text conversion gives
};

}  // namespace
}  // namespace eh::platform

namespace eh::script {

// The API type name given for the argument. It does not make the conversion strict: a value of
// another type is read as absent by the Stack specialisation, not refused.
template <>
inline constexpr const char* kApiTypeName<platform::LzmaBytes> = "string";
// Also "string", although the conversion accepts a number as well.
template <>
inline constexpr const char* kApiTypeName<platform::LzmaPath> = "string";

// Conversion for payloads. It reports a bad value through the empty optional rather than an error,
// so the binding can answer false or nil.
template <>
struct Stack<platform::LzmaBytes> {
  // Lua errors and exceptions are both avoided here: the type is tested first, and lua_tolstring
  // on a value that is already a string converts and allocates nothing.
  static platform::LzmaBytes Get(lua_State* L, int idx) noexcept {
    // lua_type gives LUA_TNUMBER for the number 12 and LUA_TNONE for a missing argument, so both
    // end here as absent. An empty string passes and gives a view of length 0, which is not the
    // same as absent.
    if (lua_type(L, idx) != LUA_TSTRING) return {};
    size_t n = 0;
    // The length comes back through n because a payload may contain zero bytes. Reading it as a C
    // string would cut it at the first one.
    const char* s = lua_tolstring(L, idx, &n);  // valid while the argument is on the stack
    return {std::string_view(s, n)};
  }
};

// Conversion for file names, with the same rule for unusable values as LzmaBytes but with numbers
// let in.
template <>
struct Stack<platform::LzmaPath> {
  static platform::LzmaPath Get(lua_State* L, int idx) {
    const int t = lua_type(L, idx);
    // Checked before lua_tolstring, which returns null for other types, and a std::string must not
    // be built from null. Booleans, tables and nil all give an absent path.
    if (t != LUA_TSTRING && t != LUA_TNUMBER) return {};
    size_t n = 0;
    // For a number this replaces the value in the stack slot with its text, so the integer 12
    // becomes "12". Only the argument slot changes, not the script's variable.
    const char* s = lua_tolstring(L, idx, &n);
    return {std::string(s, n)};
  }
};

}  // namespace eh::script

#ifdef EH_PLATFORM_ANDROID
namespace eh::script {

// The question mark matches Get and Accepts, which take nil or a missing argument as an empty
// argument list.
template <>
inline constexpr const char* kApiTypeName<platform::JavaArgs> = "any[]?";

// Conversion from a Lua sequence to Java call values. The Lua type of each element selects the
// JavaValue alternative, without any look at the Java method's signature.
template <>
struct Stack<platform::JavaArgs> {
  // Throws ConversionError only: C++ objects may be alive here.
  static platform::JavaArgs Get(lua_State* L, int idx) {
    // Stays empty for nil or a missing argument, so a Java method without parameters can be called
    // without writing an empty table.
    platform::JavaArgs out;
    if (lua_isnoneornil(L, idx)) return out;
    if (!lua_istable(L, idx)) detail::ThrowExpected(L, idx, "table of Java arguments");
    // The length operator decides how many arguments there are. For a plain table the last counted
    // element is never nil, so { "a", nil } passes one argument, not two. A nil in last place
    // cannot be passed this way.
    const lua_Integer n = luaL_len(L, idx);
    for (lua_Integer i = 1; i <= n; ++i) {
      // Each round pushes one value and must pop it again on every way out, or a long table would
      // fill the Lua stack. The case branches read it at index -1, so nothing else may be left
      // above it.
      lua_geti(L, idx, i);  // +1
      switch (lua_type(L, -1)) {
        case LUA_TNIL:
          // A nil that the length does cover is kept as a Java null, so the arguments after it
          // keep their positions.
          out.values.emplace_back(nullptr);
          break;
        case LUA_TBOOLEAN:
          out.values.emplace_back(lua_toboolean(L, -1) != 0);
          break;
        case LUA_TNUMBER:
          // Tests Lua's number subtype, not the value: 3 is an integer and goes on to the range
          // check, while 3.0 is a float and becomes a double.
          if (lua_isinteger(L, -1)) {
            const lua_Integer v = lua_tointeger(L, -1);
            // The width follows the value alone. 2147483647 still fits and is passed as a 32-bit
            // int, while 2147483648 is passed as a 64-bit long. A script that calls a Java method
            // with a long parameter should keep this in mind for small values.
            if (v >= INT32_MIN && v <= INT32_MAX)
              out.values.emplace_back(static_cast<int32_t>(v));
            else
              out.values.emplace_back(static_cast<int64_t>(v));
          } else {
            out.values.emplace_back(static_cast<double>(lua_tonumber(L, -1)));
          }
          break;
        case LUA_TSTRING: {
          size_t len = 0;
          const char* s = lua_tolstring(L, -1, &len);
          // Copied with its length, since the element is popped below and Lua may then free the
          // string. Zero bytes inside it are kept.
          out.values.emplace_back(std::string(s, len));
          break;
        }
        // Everything else has to be a JavaObject userdata. Tables, functions and userdata of other
        // classes give a null pointer here and are refused.
        default: {
          const java::JavaObject* o = detail::GetObjectPtr<java::JavaObject>(L, -1);
          if (!o) {
            // Popped before the throw, because the pop after the switch is skipped then and the
            // caller would find one value too many on the stack.
            lua_pop(L, 1);
            throw ConversionError(
                idx, "Java argument " + std::to_string(i) +
                         " must be nil, a boolean, a number, a string or a JavaObject");
          }
          // Stores a copy of the handle, so the list does not point into the userdata, which is
          // about to leave the stack.
          out.values.emplace_back(*o);
        }
      }
      lua_pop(L, 1);
    }
    return out;
  }
  // Looks at the outer value only. A table with an unsuitable element is accepted here and fails
  // later in Get, with the position of the element in the message.
  static bool Accepts(lua_State* L, int idx, bool) noexcept {
    return lua_isnoneornil(L, idx) || lua_istable(L, idx);
  }
};

}  // namespace eh::script
#endif

namespace eh::platform {

// Binds the platform classes into one Lua environment. NativeHelper, iOSHelper, ATTAuth and
// GameCenterHelper are bound on every target, and the four Java-related classes only where
// EH_PLATFORM_ANDROID is defined. The bindings are thin: they convert arguments, wrap callbacks
// that may come from other threads with ToFrameLoop, and forward to the C++ class.
void BindPlatform(script::LuaEnv& env) {
  using Callback = std::function<void()>;
  using TextCallback = std::function<void(const std::string&)>;
  using script::Bytes;

  // The facade for scripts that should not care about the target. Properties call their getter on
  // each read, so the answers are not frozen at the time of binding.
  script::BindClass<NativeHelper>(env, "NativeHelper")
      .StaticProperty(
          "isDebug", [] { return NativeHelper::isDebug(); },
          "Whether this is a QA device: the QA companion app is installed (Android).")
      .StaticProperty(
          "isEditor", [] { return NativeHelper::isEditor(); },
          "Whether the host runs as the editor.")
      .StaticProperty(
          "isAndroid", [] { return NativeHelper::isAndroid(); },
          "Whether the host runs on Android (or its simulator).")
      .StaticProperty(
          "isIOS", [] { return NativeHelper::isIOS(); }, "Whether the host runs on iOS.")
      .StaticProperty(
          "isStandalone", [] { return NativeHelper::isStandalone(); },
          "Whether the host runs as a desktop standalone build.")
      .StaticProperty(
          "IsSimulateMode", [] { return NativeHelper::IsSimulateMode(); },
          "In the editor, whether the package version check is skipped.")
      .StaticMethod(
          "GetSystemCountry", [] { return NativeHelper::GetSystemCountry(); },
          "The device's country code.")
      .StaticProperty(
          "GooglePlayAvailability", [] { return NativeHelper::GooglePlayAvailability(); },
          "Whether Google Play services can be used (their status code 0; the code is logged).")
      .StaticMethod(
          "InitNotification", [] { NativeHelper::InitNotification(); },
          "Prepares local notifications.")
      .StaticMethod(
          "SendLocalNotification",
          [](int secondsAfter, const std::string& title, const std::string& text,
             int iconBadgeNumber) {
            NativeHelper::SendLocalNotification(secondsAfter, title, text, iconBadgeNumber);
          },
          "Schedules a notification after the seconds given, with title and text; the last "
          "number reaches the companion plugin (API level 25 and below) only, as the "
          "notification's id: from API level 26 the scheduler chooses the ids.")
      .StaticMethod(
          "CancelLocalNotification", [] { NativeHelper::CancelLocalNotification(); },
          "Cancels the scheduled notifications.")
      .StaticMethod(
          "InitRemoteNotification",
          [](TextCallback onToken) {
            // Tokens may arrive on a Java thread, so the function is wrapped. Passing false lets
            // its errors through instead of swallowing them.
            NativeHelper::InitRemoteNotification(ToFrameLoop(std::move(onToken), false));
          },
          "Registers for push messages; the function gets each token on the frame loop.")
      .StaticMethod(
          "GetBundleId", [] { return NativeHelper::GetBundleId(); },
          "The app's bundle or package id.")
      .StaticProperty(
          "SystemLanguage", [] { return NativeHelper::SystemLanguage(); }, "The device's language.")
      .StaticMethod(
          "DecompressionFile",
          [](const LzmaPath& intputFileName, const LzmaPath& outputFileName) {
            // Tested before the optionals are dereferenced. An argument of the wrong type ends
            // here with false, so a script has a single failure result to check, whatever went
            // wrong. An empty string counts as present and goes on to the decompressor.
            if (!intputFileName.text || !outputFileName.text) return false;
            return NativeHelper::DecompressionFile(*intputFileName.text, *outputFileName.text);
          },
          "Decompresses an LZMA file into another; true on success, false on any failure.")
      .StaticMethod(
          "DecompressionData",
          [](const LzmaBytes& input, const LzmaPath& outputFileName) {
            // The input is still the Lua string's own memory, so the decompression has to finish
            // with it before this call returns.
            if (!input.bytes || !outputFileName.text) return false;
            return NativeHelper::DecompressionData(*input.bytes, *outputFileName.text);
          },
          "Decompresses LZMA bytes into the file; true on success, false on any failure.")
      .StaticMethod(
          "DecompressionToBuff",
          [](const LzmaBytes& input) -> std::optional<Bytes> {
            // Absent input answers nil, the same as input that fails to decompress.
            if (!input.bytes) return std::nullopt;
            auto out = NativeHelper::DecompressionToBuff(*input.bytes);
            // Tests whether there is a result, not whether it has bytes: a payload that
            // decompresses to nothing gives an empty string, not nil.
            if (!out) return std::nullopt;
            // Moved, so a large decompressed buffer is not copied once more on its way to the
            // script.
            return Bytes(std::move(*out));
          },
          "The LZMA bytes decompressed; nil when they are none or on any failure.")
      .StaticMethod(
          "RunOnGameThread", [](Callback act) { NativeHelper::RunOnGameThread(std::move(act)); },
          "Runs the function on the frame loop (from any thread's callback).")
      .StaticMethod(
          "GetPlatform", [] { return NativeHelper::GetPlatform(); }, "The platform's name.");

  // Bound on the other targets too, so a script can name iOSHelper there without finding nil in
  // its place.
  script::BindClass<iOSHelper>(env, "iOSHelper")
      .StaticProperty(
          "isDebug", [] { return iOSHelper::isDebug(); },
          "Whether this is a QA device (the QA app's URL scheme opens; false off iOS).")
      .StaticMethod(
          "CanOpenURL", [](const std::string& url) { return iOSHelper::CanOpenURL(url); },
          "Whether some app can open the address.")
      .StaticMethod(
          "GetCountryCode", [] { return iOSHelper::GetCountryCode(); },
          "The device's country code.")
      .StaticMethod(
          "GetPackageValue", [](const std::string& key) { return iOSHelper::GetPackageValue(key); },
          "The value of the key in the app's package information.")
      .StaticMethod(
          "GetBundleId", [] { return iOSHelper::GetBundleId(); }, "The app's bundle id.")
      .StaticMethod(
          "InitNotification", [] { iOSHelper::InitNotification(); },
          "Prepares local notifications.")
      .StaticMethod(
          "SendLocalNotification",
          [](int s, const std::string& t, const std::string& x, int b) {
            iOSHelper::SendLocalNotification(s, t, x, b);
          },
          "Schedules a notification after the seconds given, with title and text; the last "
          "number reaches the companion plugin (API level 25 and below) only, as the "
          "notification's id: from API level 26 the scheduler chooses the ids.")
      .StaticMethod(
          "CancelLocalNotification", [] { iOSHelper::CancelLocalNotification(); },
          "Cancels the scheduled notifications.")
      .StaticMethod(
          "InitRemoteNotification",
          [](TextCallback onToken) { iOSHelper::InitRemoteNotification(onToken); },
          "Registers for push messages; the function gets the token.")
      .StaticOverloads(
          "ShowAlert",
          "Shows an alert with title, text and one or two buttons, each with its function.",
          [](const std::string& t, const std::string& c, const std::string& ok, Callback a) {
            // The two ShowAlert overloads differ in argument count: four for one button, six for
            // two.
            iOSHelper::ShowAlert(t, c, ok, a);
          },
          [](const std::string& t, const std::string& c, const std::string& ok, Callback a,
             const std::string& cancel,
             Callback b) { iOSHelper::ShowAlert(t, c, ok, a, cancel, b); })
      .StaticMethod(
          "OpenAppStore", [] { iOSHelper::OpenAppStore(); }, "Opens the app's store page.")
      .StaticMethod(
          "CopyTextToClipboard", [](const std::string& t) { iOSHelper::CopyTextToClipboard(t); },
          "Puts the text on the clipboard.");

  // Has a constructor because GetAuthorizationStatus is called on an instance. The other two
  // functions are static and need none.
  script::BindClass<ATTAuth>(env, "ATTAuth")
      .Constructor<>("A tracking-authorization helper.")
      .StaticMethod(
          "RequestTrackingAuthorizationWithCompletionHandler",
          [](std::function<void(int)> getResult) {
            ATTAuth::RequestTrackingAuthorizationWithCompletionHandler(getResult);
          },
          "Asks for tracking authorization; the function gets the status code.")
      .StaticMethod(
          "GetAppTrackingAuthorizationStatus",
          [] { return ATTAuth::GetAppTrackingAuthorizationStatus(); },
          "The tracking authorization status code.")
      .Method(
          "GetAuthorizationStatus",
          [](ATTAuth& a, const std::string& status) { a.GetAuthorizationStatus(status); },
          "Receives the status text the platform reports.");

  // The report entry points are the iOS side's, not the scripts'.
  script::BindClass<GameCenterHelper>(env, "GameCenterHelper")
      .StaticMethod(
          "SignIn",
          [](GameCenterHelper::SignInResult act) {
            // The sign-in result can come from outside the frame loop. ToFrameLoop copies its
            // arguments, so the function still gets them intact when it runs on a later frame.
            GameCenterHelper::SignIn(ToFrameLoop(std::move(act), false));
          },
          "Signs in with Game Center; the function gets (status, playerId, token), status 1 on "
          "success "
          "(on the frame loop). Off iOS it is never called.")
      .StaticMethod(
          "getId", [] { return GameCenterHelper::getId(); },
          "The local player's id of the platform's social service; empty where there is none.");

#ifdef EH_PLATFORM_ANDROID
  // Must be declared before the classes below and stay alive until the end of the function, so
  // that they are all bound while the scope is in force. Bindings meant for every target belong
  // above this line.
  const script::ApiPlatformScope androidOnly(env, {"android-sim"});
  using AuthResult = GoogleApiClient::AuthResult;
  // Made by scripts through its constructor. The results of sign-ins do not come back from the
  // methods but through the two function properties, so these should be set before the matching
  // sign-in call.
  script::BindClass<GoogleApiClient>(env, "GoogleApiClient")
      .Constructor<>("A Google sign-in client; Init it before signing in.")
      .Method(
          "Init", [](GoogleApiClient& g, std::optional<std::string> id) { g.Init(id); },
          "Builds and connects the client; with a server client id (else nil) sign-ins bring an ID "
          "token.")
      .Method(
          "SilentSignIn", [](GoogleApiClient& g) { g.SilentSignIn(); },
          "Signs in without a screen; the result goes to SilentAuthResultAct on a later frame.")
      .Method(
          "SignIn", [](GoogleApiClient& g) { g.SignIn(); },
          "Opens Google's sign-in screen; the result goes to AuthResultAct on a later frame.")
      .Method(
          "SignOut", [](GoogleApiClient& g) { g.SignOut(); },
          "Signs the account out; nothing is reported.")
      .Method(
          "Disconnect", [](GoogleApiClient& g) { g.Disconnect(); },
          "Disconnects the client (it is kept).")
      // Read on Java threads when a result arrives: the script function is wrapped so it
      // runs, and is let go, on the frame loop.
      .Property(
          "SilentAuthResultAct", [](const GoogleApiClient& g) { return g.SilentAuthResultAct(); },
          [](GoogleApiClient& g, AuthResult act) {
            // An empty function stays empty through ToFrameLoop, so the client can still tell that
            // no function is set.
            g.SetSilentAuthResultAct(ToFrameLoop(std::move(act), false));
          },
          "function(ok, id, idToken) for SilentSignIn's result; (false, nil, nil) on failure.")
      .Property(
          "AuthResultAct", [](const GoogleApiClient& g) { return g.AuthResultAct(); },
          [](GoogleApiClient& g, AuthResult act) {
            // Wrapped separately from the silent one: the two properties hold independent
            // functions and either can be replaced alone.
            g.SetAuthResultAct(ToFrameLoop(std::move(act), false));
          },
          "function(ok, id, idToken) for SignIn's result; (false, nil, nil) on failure.");

  // No constructor is bound: scripts receive these handles from calls such as GetCurrentActivity
  // or the JniHelper functions and can only compare them, ask for their class or pass them on.
  script::BindClass<JavaObject>(env, "JavaObject")
      .Method(
          "ClassName", [](const JavaObject& o) { return o.ClassName(); },
          "The Java class name of the object.")
      .Method(
          "SameObject",
          [](const JavaObject& o, const JavaObject* other) { return o.SameObject(Need(other)); },
          "Whether both refer to the same Java object.");

  // The Android operations themselves, for scripts that need more than NativeHelper offers.
  // Callbacks differ in one point: those for RunOnUiThread have their errors dropped, while those
  // for alerts and tokens do not.
  script::BindClass<AndroidHelper>(env, "AndroidHelper")
      .StaticMethod(
          "GetCurrentActivity", [] { return Wrap(AndroidHelper::GetCurrentActivity()); },
          "The running activity, as a Java object.")
      .StaticMethod(
          "RunOnUiThread",
          [](Callback act) { AndroidHelper::RunOnUiThread(ToFrameLoop(std::move(act), true)); },
          "Runs the function for the Android UI thread; it runs on the frame loop.")
      .StaticMethod(
          "GetStringExtra",
          [](const std::string& name) { return AndroidHelper::GetStringExtra(name); },
          "The string extra of that name in the starting intent, or nil.")
      .StaticMethod(
          "GetResourceString",
          [](const std::string& name) { return AndroidHelper::GetResourceString(name); },
          "The app's string resource of that name.")
      .StaticMethod(
          "GetBundleId", [] { return AndroidHelper::GetBundleId(); }, "The app's package name.")
      .StaticMethod(
          "GetObbDir", [] { return AndroidHelper::GetObbDir(); },
          "The app's expansion file directory.")
      .StaticProperty(
          "GooglePlayAvailability", [] { return AndroidHelper::GooglePlayAvailability(); },
          "Whether Google Play services can be used (their status code 0; the code is logged).")
      .StaticProperty(
          "isDebug", [] { return AndroidHelper::isDebug(); },
          "Whether this is a QA device: the QA companion app is installed.")
      .StaticMethod(
          "GetAllInstallPackage", [] { return AndroidHelper::GetAllInstallPackage(); },
          "The installed packages' names.")
      .StaticProperty(
          "SystemCountry", [] { return AndroidHelper::SystemCountry(); },
          "The device's country code.")
      .StaticMethod(
          "GetPackageValue",
          [](const std::string& key) { return AndroidHelper::GetPackageValue(key); },
          "The package's value of the key: \"id\", \"version\", \"versionCode\", \"name\", "
          "else the manifest meta-data entry of that name; nil when absent.")
      .StaticProperty(
          "PackageName", [] { return AndroidHelper::PackageName(); }, "The app's package name.")
      .StaticMethod(
          "GetPackageName", [] { return AndroidHelper::GetPackageName(); },
          "The app's package name.")
      .StaticProperty(
          "PackageSignatures", [] { return AndroidHelper::PackageSignatures(); },
          "The SHA-1 of the app's first signing certificate, as 40 hex digits.")
      .StaticMethod(
          "GetPackageSignatures", [] { return AndroidHelper::GetPackageSignatures(); },
          "The SHA-1 of the app's first signing certificate, as 40 hex digits.")
      .StaticOverloads(
          "ShowAlert",
          "Shows an alert with title, text and one or two buttons; their functions run on the "
          "frame loop.",
          [](const std::string& title, const std::string& content, const std::string& buttonOK,
             Callback action) {
            // A click is delivered by Java, so the action is wrapped and the script function runs
            // on the frame loop.
            AndroidHelper::ShowAlert(title, content, buttonOK,
                                     ToFrameLoop(std::move(action), false));
          },
          [](const std::string& title, const std::string& content, const std::string& buttonOK,
             Callback actionOK, const std::string& buttonCancel, Callback actionCancel) {
            // Each button gets a wrapper of its own. Whichever is pressed, both script functions
            // are released on the frame loop once Java drops the listeners.
            AndroidHelper::ShowAlert(title, content, buttonOK,
                                     ToFrameLoop(std::move(actionOK), false), buttonCancel,
                                     ToFrameLoop(std::move(actionCancel), false));
          })
      .StaticMethod(
          "OpenGooglePlayStore", [] { AndroidHelper::OpenGooglePlayStore(); },
          "Opens the app's Google Play page.")
      .StaticMethod(
          "CopyTextToClipboard",
          [](const std::string& text) { AndroidHelper::CopyTextToClipboard(text); },
          "Puts the text on the clipboard.")
      .StaticMethod(
          "GetKeyboardHeight", [] { return AndroidHelper::GetKeyboardHeight(); },
          "The on-screen keyboard's height in pixels, 0 when hidden.")
      .StaticMethod(
          "InitNotification", [] { AndroidHelper::InitNotification(); },
          "Prepares local notifications.")
      .StaticMethod(
          "SendLocalNotification",
          [](int secondsAfter, const std::string& title, const std::string& text, int id) {
            AndroidHelper::SendLocalNotification(secondsAfter, title, text, id);
          },
          "Schedules a notification after the seconds given, with title, text and id.")
      .StaticMethod(
          "CancelLocalNotification", [] { AndroidHelper::CancelLocalNotification(); },
          "Cancels the scheduled notifications.")
      .StaticMethod(
          "InitRemoteNotification",
          [](TextCallback onToken) {
            // The same wrapping as in the NativeHelper binding, so a token that is already known
            // and one that is refreshed later both reach the script on the frame loop.
            AndroidHelper::InitRemoteNotification(ToFrameLoop(std::move(onToken), false));
          },
          "Registers for push messages; the function gets each token on the frame loop.");

  using JH = JniHelper;
  // Makes a view of the converted arguments without copying them. The JavaArgs parameter lives
  // until the bound function returns, which covers the Java call, but the span must not be kept
  // beyond that.
  auto args = [](const JavaArgs& a) { return std::span<const java::JavaValue>(a.values); };
  // Generic access to Java fields and methods by name. The three result kinds have separate
  // functions because Lua cannot state the wanted return type: the plain names give a Java object,
  // Int an int and String a text. Nil handles pass through Need, and object results through Wrap.
  script::BindClass<JniHelper>(env, "JniHelper")
      .StaticMethod(
          "JavaObjectGetStatic",
          [](const JavaObject* o, const std::string& f) {
            // A field that holds a Java null comes back as nil because of Wrap.
            return Wrap(JH::JavaObjectGetStatic(Need(o), f));
          },
          "The static field of the object's class, as a Java object.")
      .StaticMethod(
          "JavaObjectGetStaticInt",
          [](const JavaObject* o, const std::string& f) {
            return JH::JavaObjectGetStaticInt(Need(o), f);
          },
          "The static int field of the object's class.")
      .StaticMethod(
          "JavaObjectGetStaticString",
          [](const JavaObject* o, const std::string& f) {
            return JH::JavaObjectGetStaticString(Need(o), f);
          },
          "The static String field of the object's class.")
      .StaticMethod(
          "JavaObjectGetField",
          [](const JavaObject* o, const std::string& f) {
            return Wrap(JH::JavaObjectGetField(Need(o), f));
          },
          "The object's field, as a Java object.")
      .StaticMethod(
          "JavaObjectGetFieldInt",
          [](const JavaObject* o, const std::string& f) {
            return JH::JavaObjectGetFieldInt(Need(o), f);
          },
          "The object's int field.")
      .StaticMethod(
          "JavaObjectGetFieldString",
          [](const JavaObject* o, const std::string& f) {
            return JH::JavaObjectGetFieldString(Need(o), f);
          },
          "The object's String field.")
      .StaticMethod(
          "JavaObjectCallStaticFunc",
          [args](const JavaObject* o, const std::string& m, const JavaArgs& a) {
            // The order is the same in all the call functions: handle, method name, then the
            // optional argument table. Leaving out the table calls the method without arguments.
            return Wrap(JH::JavaObjectCallStaticFunc(Need(o), m, args(a)));
          },
          "Calls the static method of the object's class with the arguments; a Java object back.")
      .StaticMethod(
          "JavaObjectCallStaticFuncInt",
          [args](const JavaObject* o, const std::string& m, const JavaArgs& a) {
            return JH::JavaObjectCallStaticFuncInt(Need(o), m, args(a));
          },
          "Calls the static method of the object's class with the arguments; an int back.")
      .StaticMethod(
          "JavaObjectCallStaticFuncString",
          [args](const JavaObject* o, const std::string& m, const JavaArgs& a) {
            return JH::JavaObjectCallStaticFuncString(Need(o), m, args(a));
          },
          "Calls the static method of the object's class with the arguments; a String back.")
      .StaticMethod(
          "JavaObjectCallFunc",
          [args](const JavaObject* o, const std::string& m, const JavaArgs& a) {
            // Here the handle is the receiver of the call, while in the static variants above it
            // only tells which class is meant.
            return Wrap(JH::JavaObjectCallFunc(Need(o), m, args(a)));
          },
          "Calls the object's method with the arguments; a Java object back.")
      .StaticMethod(
          "JavaObjectCallFuncInt",
          [args](const JavaObject* o, const std::string& m, const JavaArgs& a) {
            return JH::JavaObjectCallFuncInt(Need(o), m, args(a));
          },
          "Calls the object's method with the arguments; an int back.")
      .StaticMethod(
          "JavaObjectCallFuncString",
          [args](const JavaObject* o, const std::string& m, const JavaArgs& a) {
            return JH::JavaObjectCallFuncString(Need(o), m, args(a));
          },
          "Calls the object's method with the arguments; a String back.");
#endif
}

// Hands the registry the function and not a finished binding: no Lua environment exists in this
// call, and BindPlatform needs one. It therefore has to run before the environment that should
// have these classes is set up from the registry.
void RegisterPlatformBindings() {
  script::BindingRegistry::Add("platform", &BindPlatform);
}

}  // namespace eh::platform
