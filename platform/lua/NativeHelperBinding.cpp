// NativeHelper's glue.
#include <optional>
#include <string>
#include <string_view>

#include "platform/NativeHelper.h"
#include "platform/lua/PlatformBinders.h"
#include "script/lua/Bind.h"
#include "script/lua/ByteString.h"
#include "script/lua/Bytes.h"
#include "script/lua/LuaEnv.h"

namespace eh::platform {
namespace {

// An argument of the LZMA operations, read in place (no copy of a large payload). Any
// value that cannot serve, nil or a missing argument included, is held as absent, and the
// operation answers its failure result for it rather than raising: nothing escapes them.
struct LzmaBytes {
  // The view borrows the Lua string's own memory, so it holds only while that string stays on the
  // stack, for the length of the call. Keeping the bytes longer needs a copy.
  std::optional<std::string_view> bytes;  // a string's bytes; a number is not a payload
};
struct LzmaPath {
  std::optional<std::string> text;  // a string, or a number as Lua's text conversion gives
};

}  // namespace
}  // namespace eh::platform

namespace eh::script {

template <>
inline constexpr const char* kApiTypeName<platform::LzmaBytes> = "string";
template <>
inline constexpr const char* kApiTypeName<platform::LzmaPath> = "string";

// The specializations sit between the two platform blocks because a template must be specialized
// before the first use that would instantiate it, here the registration of the decompression
// functions further down.
template <>
struct Stack<platform::LzmaBytes> {
  // noexcept fits a result that is only a view; the path's Get below copies into a std::string,
  // which can throw, and is not marked so.
  static platform::LzmaBytes Get(lua_State* L, int idx) noexcept {
    return {detail::StringBytesAt(L, idx)};
  }
};

template <>
struct Stack<platform::LzmaPath> {
  static platform::LzmaPath Get(lua_State* L, int idx) {
    const int t = lua_type(L, idx);
    // A missing argument has the type LUA_TNONE and nil has LUA_TNIL, so both leave here with no
    // text, as a table or a boolean does.
    if (t != LUA_TSTRING && t != LUA_TNUMBER) return {};
    size_t n = 0;
    // lua_tolstring gives null for other types, from which no std::string may be built, so the
    // type test has to come first. A number is converted in its stack slot: 42 is read as "42",
    // and the slot holds a string from then on.
    const char* s = lua_tolstring(L, idx, &n);
    // Built with the length, so a zero byte inside the string does not cut it short.
    return {std::string(s, n)};
  }
};

}  // namespace eh::script

namespace eh::platform {
namespace {

using Builder = script::ClassBuilder<NativeHelper>;

// The properties get a getter and no setter. GetSystemCountry alone is a method, so a script reads
// NativeHelper.isAndroid but calls NativeHelper.GetSystemCountry().
void BindFacts(Builder& c) {
  c.StaticProperty(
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
          "Whether Google Play services can be used (their status code 0; the code is logged).");
}

void BindNotifications(Builder& c) {
  using TextCallback = std::function<void(const std::string&)>;
  c.StaticMethod(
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
            // Tokens may arrive on another thread, so each goes through the frame loop's queue.
            // ToFrameLoop deduces its argument list from a std::function, which is why the
            // parameter is a TextCallback and not a generic callable.
            NativeHelper::InitRemoteNotification(ToFrameLoop(std::move(onToken), false));
          },
          "Registers for push messages; the function gets each token on the frame loop.");
}

// The decompression functions take LzmaPath and LzmaBytes, not plain strings, so a wrong argument
// arrives as an absent value and each function can give its own failure result.
void BindPackageAndLzma(Builder& c) {
  c.StaticMethod(
       "GetBundleId", [] { return NativeHelper::GetBundleId(); }, "The app's bundle or package id.")
      .StaticProperty(
          "SystemLanguage", [] { return NativeHelper::SystemLanguage(); }, "The device's language.")
      .StaticMethod(
          "DecompressionFile",
          [](const LzmaPath& intputFileName, const LzmaPath& outputFileName) {
            // The dereferences below rely on this test: DecompressionFile(nil, "out") returns
            // false before NativeHelper sees either path.
            if (!intputFileName.text || !outputFileName.text) return false;
            return NativeHelper::DecompressionFile(*intputFileName.text, *outputFileName.text);
          },
          "Decompresses an LZMA file into another; true on success, false on any failure.")
      .StaticMethod(
          "DecompressionData",
          [](const LzmaBytes& input, const LzmaPath& outputFileName) {
            // The two arguments treat numbers differently: 5 as the input is absent and gives
            // false, while 5 as the file name is taken as "5".
            if (!input.bytes || !outputFileName.text) return false;
            return NativeHelper::DecompressionData(*input.bytes, *outputFileName.text);
          },
          "Decompresses LZMA bytes into the file; true on success, false on any failure.")
      .StaticMethod(
          "DecompressionToBuff",
          [](const LzmaBytes& input) -> std::optional<script::Bytes> {
            // An unusable argument and a failed decompression both end as an empty optional, so a
            // script cannot tell them apart.
            if (!input.bytes) return std::nullopt;
            auto out = NativeHelper::DecompressionToBuff(*input.bytes);
            if (!out) return std::nullopt;
            return script::Bytes(std::move(*out));
          },
          "The LZMA bytes decompressed; nil when they are none or on any failure.");
}

}  // namespace

void BindNativeHelper(script::LuaEnv& env) {
  auto c = script::BindClass<NativeHelper>(env, "NativeHelper");
  BindFacts(c);
  BindNotifications(c);
  BindPackageAndLzma(c);
  // The function is passed on without ToFrameLoop, since RunOnGameThread is itself the way to the
  // frame loop.
  c.StaticMethod(
       "RunOnGameThread",
       [](std::function<void()> act) { NativeHelper::RunOnGameThread(std::move(act)); },
       "Runs the function on the frame loop (from any thread's callback).")
      .StaticMethod(
          "GetPlatform", [] { return NativeHelper::GetPlatform(); }, "The platform's name.");
}

}  // namespace eh::platform
