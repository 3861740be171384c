// The glue of the iOS bridge's classes, iOSHelper and ATTAuth (both in iOSHelper.h).
#include <functional>
#include <string>

#include "platform/iOSHelper.h"
#include "platform/lua/PlatformBinders.h"
#include "script/lua/Bind.h"
#include "script/lua/LuaEnv.h"

namespace eh::platform {
namespace {

using Callback = std::function<void()>;
using Builder = script::ClassBuilder<iOSHelper>;

// The text getters return std::optional, so scripts must expect no value: off iOS GetBundleId asks
// GetPackageValue for "id" and passes on its nullopt.
void BindPackageAndNotifications(Builder& cls) {
  cls.StaticProperty(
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
          [](std::function<void(const std::string&)> onToken) {
            // Passed on without the ToFrameLoop wrapper that NativeHelper's binding uses: this
            // bridge has an empty body and never calls the function. An implementation that calls
            // it from another thread would need the wrapper here.
            iOSHelper::InitRemoteNotification(onToken);
          },
          "Registers for push messages; the function gets the token.");
}

void BindInterface(Builder& cls) {
  // The two forms differ in their number of arguments: title, text, button and function make four,
  // and a second button with its function makes six.
  cls.StaticOverloads(
         "ShowAlert",
         "Shows an alert with title, text and one or two buttons, each with its function.",
         [](const std::string& t, const std::string& c, const std::string& ok, Callback a) {
           // The bridge's ShowAlert is empty in both forms, so no button function runs off iOS and
           // a script must not wait for one.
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
}

}  // namespace

// Both helpers take the same builder by reference, so their members end up on one class.
void BindiOSHelper(script::LuaEnv& env) {
  auto c = script::BindClass<iOSHelper>(env, "iOSHelper");
  BindPackageAndNotifications(c);
  BindInterface(c);
}

// ATTAuth gets a constructor because GetAuthorizationStatus is a member function and needs an
// object to be called on. The class has no fields, so instances carry no state and the static
// functions work without one.
void BindATTAuth(script::LuaEnv& env) {
  script::BindClass<ATTAuth>(env, "ATTAuth")
      .Constructor<>("A tracking-authorization helper.")
      .StaticMethod(
          "RequestTrackingAuthorizationWithCompletionHandler",
          [](std::function<void(int)> getResult) {
            // Off iOS getResult is never called, so a script that goes on only inside it would
            // stop here; GetAppTrackingAuthorizationStatus answers at once, with 0.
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
}

}  // namespace eh::platform
