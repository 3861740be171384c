// AndroidHelper's glue. Functions the Android side calls on its UI thread run on the
// frame loop (ToFrameLoop).
#include <functional>
#include <string>

#include "platform/android/AndroidHelper.h"
#include "platform/android/lua/AndroidBinders.h"
#include "platform/lua/PlatformBinders.h"
#include "script/lua/Bind.h"
#include "script/lua/LuaEnv.h"

namespace eh::platform {
namespace {

using Callback = std::function<void()>;
using Builder = script::ClassBuilder<AndroidHelper>;

void BindActivity(Builder& c) {
  c.StaticMethod(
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
          "The app's expansion file directory.");
}

void BindPackage(Builder& c) {
  c.StaticProperty(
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
          "The SHA-1 of the app's first signing certificate, as 40 hex digits.");
}

void BindInterface(Builder& c) {
  c.StaticOverloads(
       "ShowAlert",
       "Shows an alert with title, text and one or two buttons; their functions run on the "
       "frame loop.",
       [](const std::string& title, const std::string& content, const std::string& buttonOK,
          Callback action) {
         AndroidHelper::ShowAlert(title, content, buttonOK, ToFrameLoop(std::move(action), false));
       },
       [](const std::string& title, const std::string& content, const std::string& buttonOK,
          Callback actionOK, const std::string& buttonCancel, Callback actionCancel) {
         AndroidHelper::ShowAlert(title, content, buttonOK, ToFrameLoop(std::move(actionOK), false),
                                  buttonCancel, ToFrameLoop(std::move(actionCancel), false));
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
          "The on-screen keyboard's height in pixels, 0 when hidden.");
}

void BindNotifications(Builder& c) {
  c.StaticMethod(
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
          [](std::function<void(const std::string&)> onToken) {
            AndroidHelper::InitRemoteNotification(ToFrameLoop(std::move(onToken), false));
          },
          "Registers for push messages; the function gets each token on the frame loop.");
}

}  // namespace

void BindAndroidHelper(script::LuaEnv& env) {
  auto c = script::BindClass<AndroidHelper>(env, "AndroidHelper");
  BindActivity(c);
  BindPackage(c);
  BindInterface(c);
  BindNotifications(c);
}

}  // namespace eh::platform
