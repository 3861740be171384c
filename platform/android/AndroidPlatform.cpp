/*
 * Implements the engine's platform services on Android, partly with direct Java calls by class
 * name and partly by forwarding to AndroidHelper. MakeAndroidPlatform creates the service objects
 * and returns them together in one PlatformServices. The services themselves keep almost nothing:
 * the device service holds the identity source it was given, and the token listener holds the
 * callback that Java later invokes. Queries answer directly from the Java call, while opening a
 * URL and UI tasks are handed to the UI thread.
 */
#include "platform/android/AndroidPlatform.h"

#include <memory>

#include "engine/Log.h"
#include "engine/platform/AlertDialogs.h"
#include "engine/platform/Clipboard.h"
#include "engine/platform/DeviceInfo.h"
#include "engine/platform/Notifications.h"
#include "engine/platform/PackageInfo.h"
#include "engine/platform/UiThread.h"
#include "engine/platform/UrlLauncher.h"
#include "platform/android/AndroidHelper.h"

namespace eh::platform {
namespace {

using java::JavaObject;
using java::JavaValue;

class AndroidDeviceInfo : public engine::DeviceInfo {
 public:
  // identity may be null. The identifier and name are then empty and the system name falls back to
  // "Android".
  explicit AndroidDeviceInfo(std::shared_ptr<engine::DeviceInfo> identity)
      : identity_(std::move(identity)) {}
  // The install's own identity (identifier, name, system) is the host's, not a Java call:
  // the identifier must stay the same for the life of the install.
  std::string UniqueIdentifier() override { return identity_ ? identity_->UniqueIdentifier() : ""; }
  std::string Name() override { return identity_ ? identity_->Name() : ""; }
  std::string OperatingSystem() override {
    return identity_ ? identity_->OperatingSystem() : "Android";
  }
  std::string Model() override {
    return JavaObject::Class("android.os.Build").GetStaticString("MODEL").value_or("");
  }
  std::string Country() override { return AndroidHelper::SystemCountry(); }
  // The default locale is asked for on each call, so a change shows in the next answer. Only the
  // language code is returned: a default of de_AT gives "de".
  std::string Language() override {
    return JavaObject::Class("java.util.Locale")
        .CallStatic<JavaObject>("getDefault")
        .Call<std::string>("getLanguage");
  }
  // Returns the Play services status code unchanged: 0 means available, and 1 means missing, the
  // value the desktop service reports. The activity serves as the Context that the Java check
  // requires.
  int StoreServicesStatus() override {
    return JavaObject::Class("com.google.android.gms.common.GoogleApiAvailability")
        .CallStatic<JavaObject>("getInstance")
        .Call<int>("isGooglePlayServicesAvailable", AndroidHelper::GetCurrentActivity());
  }
  float KeyboardHeight() override { return AndroidHelper::GetKeyboardHeight(); }

 private:
  std::shared_ptr<engine::DeviceInfo> identity_;
};

class AndroidPackageInfo : public engine::PackageInfo {
 public:
  std::optional<std::string> Value(const std::string& key) override {
    return AndroidHelper::GetPackageValue(key);
  }
  // Returns the raw bytes of the package's first signature, or nullopt when a step finds none. The
  // string is a byte container and may hold zero bytes, so use its size and don't treat it as C
  // text.
  std::optional<std::string> SigningCertificate() override {
    JavaObject pm = AndroidHelper::GetCurrentActivity().Call<JavaObject>("getPackageManager");
    auto name = AndroidHelper::PackageName();
    // Without the GET_SIGNATURES flag, Android leaves the signatures field null and the check
    // below would return nullopt.
    JavaObject info =
        pm.Call<JavaObject>("getPackageInfo", name ? JavaValue(*name) : JavaValue(nullptr),
                            pm.GetStaticInt("GET_SIGNATURES"));
    auto sigs = info.GetArray("signatures");
    // The order matters: the array must exist and be non-empty before its first element can be
    // looked at.
    if (!sigs || sigs->empty() || (*sigs)[0].IsNull()) return std::nullopt;
    auto bytes = (*sigs)[0].Call<std::optional<std::vector<uint8_t>>>("toByteArray");
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
  }
  std::vector<std::string> InstalledPackages() override {
    return AndroidHelper::GetAllInstallPackage();
  }
};

class AndroidUrlLauncher : public engine::UrlLauncher {
 public:
  void Open(const std::string& url) override {
    JavaObject activity = AndroidHelper::GetCurrentActivity();
    // The runnable captures activity and url by value because it may run after Open has returned,
    // when the caller's string could be gone.
    activity.Call(
        "runOnUiThread", java::MakeJavaRunnable([activity, url] {
          // The caller of Open may be on another thread and already past the call, so an error
          // here can't reach it. It ends in the log instead.
          try {
            JavaObject uri =
                JavaObject::Class("android.net.Uri").CallStatic<JavaObject>("parse", url);
            auto action =
                JavaObject::Class("android.content.Intent").GetStaticString("ACTION_VIEW");
            activity.Call("startActivity",
                          JavaObject::New("android.content.Intent", action.value_or(""), uri));
          } catch (const std::exception& e) {
            engine::Log::Error(std::string("OpenURL : ") + e.what());
          }
        }));
  }
  void OpenStorePage() override { AndroidHelper::OpenGooglePlayStore(); }
};

class AndroidClipboard : public engine::Clipboard {
 public:
  void SetText(const std::string& text) override { AndroidHelper::CopyTextToClipboard(text); }
};

class AndroidAlertDialogs : public engine::AlertDialogs {
 public:
  // The alert is taken by value so that the button actions can be moved out. A present negative
  // button selects the two-button overload. Titles and labels are read in the same call, which is
  // fine because only the onPress members are moved.
  void Show(engine::Alert a) override {
    if (a.negative)
      AndroidHelper::ShowAlert(a.title, a.message, a.positive.label, std::move(a.positive.onPress),
                               a.negative->label, std::move(a.negative->onPress));
    else
      AndroidHelper::ShowAlert(a.title, a.message, a.positive.label, std::move(a.positive.onPress));
  }
};

class TokenListener : public java::JavaProxy {
 public:
  explicit TokenListener(std::function<void(const std::string&)> f)
      : JavaProxy("com.tolvern.TokenRefreshListener"), f_(std::move(f)) {}
  JavaValue Invoke(std::string_view method, std::span<const JavaValue> args) override {
    // Anything but a "Refresh" call with exactly one string argument is ignored, so f_ never sees
    // a missing token.
    if (method == "Refresh" && f_ && args.size() == 1)
      if (const auto* s = std::get_if<std::string>(&args[0])) f_(*s);
    return nullptr;
  }

 private:
  std::function<void(const std::string&)> f_;
};

class AndroidNotifications : public engine::Notifications {
 public:
  // Copies the notification into a Java config object and returns the number that the Java
  // scheduler gives back. Cancel passes its id to the same scheduler class.
  int Schedule(const engine::LocalNotification& n) override {
    JavaObject config = JavaObject::New(AndroidHelper::kSchedulerConfigClass);
    config.Call("setSecondsFromNow", n.secondsAfter);
    config.Call("setTitle", n.title);
    config.Call("setSubtitle", n.text);
    config.Call("setTicker", "");
    // Sound and vibration are fixed on here and not taken from n.
    config.Call("setSound", true);
    config.Call("setVibrate", true);
    return JavaObject::Class(AndroidHelper::kSchedulerClass).CallStatic<int>("schedule", config);
  }
  void Cancel(int id) override {
    JavaObject::Class(AndroidHelper::kSchedulerClass).CallStatic("cancel", id);
  }
  void CancelAll() override {
    JavaObject::Class(AndroidHelper::kSchedulerClass).CallStatic("cancelAll");
  }
  std::optional<std::string> PushToken() override {
    return JavaObject::Class("com.tolvern.FcmHelper")
        .CallStatic<std::optional<std::string>>("GetToken");
  }
  void SetPushTokenListener(std::function<void(const std::string&)> listener) override {
    // An empty listener is passed on as a null Java object rather than wrapped in a proxy that
    // would have nothing to call.
    JavaObject l = listener
                       ? java::MakeJavaProxy(std::make_shared<TokenListener>(std::move(listener)))
                       : JavaObject();
    JavaObject::Class("com.tolvern.FcmHelper").CallStatic("SetTokenListener", l);
  }
};

class AndroidUiThread : public engine::UiThread {
 public:
  void Post(std::function<void()> task) override { AndroidHelper::RunOnUiThread(std::move(task)); }
};

}  // namespace

engine::PlatformServices MakeAndroidPlatform(std::shared_ptr<engine::DeviceInfo> identity) {
  engine::PlatformServices s;
  // The device service takes over this reference to identity and shares ownership with other
  // holders.
  s.device = std::make_shared<AndroidDeviceInfo>(std::move(identity));
  s.package = std::make_shared<AndroidPackageInfo>();
  s.urlLauncher = std::make_shared<AndroidUrlLauncher>();
  s.clipboard = std::make_shared<AndroidClipboard>();
  s.alertDialogs = std::make_shared<AndroidAlertDialogs>();
  s.notifications = std::make_shared<AndroidNotifications>();
  s.uiThread = std::make_shared<AndroidUiThread>();
  return s;
}

}  // namespace eh::platform
