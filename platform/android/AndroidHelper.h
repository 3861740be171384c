// The host's Android services: the host activity, work on the Android UI thread, package
// and device facts, an alert dialog, the store page, the clipboard, the keyboard height,
// the QA flag, and local and push notifications. Every service is a short chain of Java
// calls on the host activity through the Java bridge (java/).
//
// Failures, per operation (the contract the scripts rely on):
//   log "Exception:<error text>" (info) and a neutral value: GooglePlayAvailability
//     (false), GetAllInstallPackage (the names read so far), SystemCountry (""),
//     GetPackageValue / GetBundleId (null); the legacy notification calls and the push
//     token calls (nothing)
//   null without a log line: GetStringExtra, GetResourceString, GetObbDir
//   raised to the caller: GetPackageName, GetPackageSignatures, ShowAlert, GetKeyboardHeight,
//     InitNotification's API level read, the whole current notification path
//   error log line on the UI thread: OpenGooglePlayStore
//   dropped silently: CopyTextToClipboard
//
// The first use of the class (any member) runs its one-time initialisation on the calling
// thread: one scan of the installed packages, which fixes isDebug for the process.
//
// Thread: every operation runs on the calling thread (normally the frame loop), except
// the work of OpenGooglePlayStore and CopyTextToClipboard, which runs on the Android UI
// thread, and the alert buttons' actions, which Android calls on its UI thread. The
// caches are guarded, so any thread may fill them. Callbacks given here run where the
// operation says; a caller that must not run on those threads (script functions) wraps
// them to move to the frame loop (the script glue does).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "java/JavaObject.h"
#include "java/JavaProxy.h"

namespace eh::platform {

class AndroidHelper {
 public:
  using JavaObject = java::JavaObject;

  // The engine's player activity class; its static field currentActivity is the activity.
  static constexpr const char* kPlayerClass = "org.emberhost.player.EmberPlayer";
  // The activity's field holding the engine's player object (whose getView() is drawn into).
  static constexpr const char* kPlayerField = "mEmberPlayer";
  // The scheduling plugin of API level 26 and up.
  static constexpr const char* kSchedulerClass = "org.emberhost.notify.NotificationScheduler";
  static constexpr const char* kSchedulerConfigClass = "org.emberhost.notify.NotificationConfig";
  // The public web address of the Google Play store.
  static constexpr const char* kStoreAddress = "https://play.google.com";

  // ---- Java interop
  // A new handle to the host activity on every call (null when there is none).
  static JavaObject GetCurrentActivity();
  // Runs act on the Android UI thread (at once when called there); act's exceptions are
  // dropped without a log line. Nothing happens for an empty act.
  static void RunOnUiThread(std::function<void()> act);
  template <class... P, class... A>
  static void RunOnUiThread(std::function<void(P...)> act, A&&... params);

  // ---- device and package
  static std::optional<std::string> GetStringExtra(const std::string& name);
  static std::optional<std::string> GetResourceString(const std::string& name);
  static std::optional<std::string> GetBundleId();
  static std::optional<std::string> GetObbDir();
  static bool GooglePlayAvailability();
  static bool isDebug();
  static std::vector<std::string> GetAllInstallPackage();
  static std::string SystemCountry();
  static std::optional<std::string> GetPackageValue(const std::string& key);
  static std::optional<std::string> PackageName() { return GetPackageName(); }
  static std::optional<std::string> GetPackageName();
  static std::optional<std::string> PackageSignatures() { return GetPackageSignatures(); }
  static std::optional<std::string> GetPackageSignatures();
  static void ShowAlert(const std::string& title, const std::string& content,
                        const std::string& buttonOK, std::function<void()> action);
  static void ShowAlert(const std::string& title, const std::string& content,
                        const std::string& buttonOK, std::function<void()> actionOK,
                        const std::string& buttonCancel, std::function<void()> actionCancel);
  static void OpenGooglePlayStore();
  static void CopyTextToClipboard(const std::string& text);
  static float GetKeyboardHeight();

  // ---- notifications
  static void InitNotification();
  static void SendLocalNotification(int secondsAfter, const std::string& title,
                                    const std::string& text, int id);
  static void CancelLocalNotification();
  static void InitRemoteNotification(std::function<void(const std::string&)> onToken);

  // The engine's screen height in pixels, for GetKeyboardHeight; set by the composition root.
  static void SetScreenHeightSource(std::function<int()> source);

  // Proxies: Java calls reach the host method of the same name.
  class TokenRefreshListener : public java::JavaProxy {
   public:
    explicit TokenRefreshListener(std::function<void(const std::string&)> action);
    // On the plugin's thread: hands onAction(value) to the frame loop.
    void Refresh(const std::string& value);
    java::JavaValue Invoke(std::string_view method, std::span<const java::JavaValue> args) override;
    std::function<void(const std::string&)> onAction;
  };
  class DialogInterfaceOnClickListenerListener : public java::JavaProxy {
   public:
    explicit DialogInterfaceOnClickListenerListener(std::function<void()> action);
    // On the Android UI thread: dismisses the dialog, then calls onAction.
    void onClick(const JavaObject& dialog, int which);
    java::JavaValue Invoke(std::string_view method, std::span<const java::JavaValue> args) override;
    std::function<void()> onAction;
  };

  // State, for tests and diagnostics.
  static bool isAndroidO();
  static std::vector<int> cacheLocalNotificationId();
  // Tests only: forgets the static state, so the next use initialises again.
  static void ResetForTests();

 private:
  static JavaObject toJavaString(const std::string& str);
  static void FailureLog(const std::exception& e);
};

template <class... P, class... A>
void AndroidHelper::RunOnUiThread(std::function<void(P...)> act, A&&... params) {
  if (!act) return;
  // The values as they are now, not when the action runs.
  RunOnUiThread(
      [act = std::move(act), args = std::make_tuple(std::decay_t<A>(std::forward<A>(params))...)] {
        std::apply(act, args);
      });
}

}  // namespace eh::platform
