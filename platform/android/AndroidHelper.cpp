/*
 * Answers device and package questions and runs alerts, the store page, the clipboard and
 * notifications by calling Java classes through the JavaObject bridge. The first use builds one
 * shared State, scanning the installed packages for the QA app on the way. InitNotification
 * records in that State whether the API level is above 25, and sending and cancelling choose their
 * path by it, so it has to run before them. Scheduled ids are also written to the preferences, so
 * a later process can cancel them. UI work is posted to Java's UI thread, while refreshed push
 * tokens go to the frame loop.
 */
#include "platform/android/AndroidHelper.h"

#include <openssl/sha.h>

#include <charconv>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/Preferences.h"
#include "platform/GameThread.h"

namespace eh::platform {
namespace {

using java::JavaObject;
using java::JavaValue;

// Has to be all lower case, because GetAllInstallPackage lowers the names it is compared with.
constexpr const char* kCheckApkName = "com.tolvern.emberwatch.qadebug";
// The scheduler's channel for notifications that name none, and its importance (the
// platform's default: shown with sound, not as a heads-up).
constexpr const char* kNotificationChannel = "default";
constexpr int kChannelImportance = 3;

// The static state. Made by the first use of the class, on that thread; a use from the
// same thread during the making (the package scan calls the class) sees it half made, as
// a class initialiser would.
struct State {
  // Set before the State is published in g_state and only read afterwards.
  bool isDebug = false;
  // False until InitNotification has read the API level, so until then the notification calls take
  // the companion plugin's path.
  bool isAndroidO = false;
  std::vector<int> cacheLocalNotificationId;  // touched by the notification calls only
  bool channelCreated = false;                // the notification channel, once a process
};

// Guards g_state, g_making and g_initThread. It is held only for short steps and never during the
// package scan, since the scan enters S() again.
std::mutex g_initMu;
std::unique_ptr<State> g_state;
std::thread::id g_initThread;
// The half-made State, non-null only during the making. Only the thread named in g_initThread may
// be given it.
std::unique_ptr<State> g_making;

// Caches: filled at most once with a non-null value. Guarded: they are read on the UI
// thread (the store page) as well as on the calling thread.
std::mutex g_cacheMu;
std::optional<std::string> g_cachePackageName;
std::optional<std::string> g_cachePackageSignatures;

std::mutex g_screenMu;
// Supplies the screen height for GetKeyboardHeight, guarded by g_screenMu.
std::function<int()> g_screenHeight;

// Returns the State and makes it on first use. The reference stays valid until ResetForTests. The
// lock is gone by the time the caller uses it, so the fields themselves are not guarded.
State& S() {
  {
    std::lock_guard lock(g_initMu);
    if (g_state) return *g_state;
    // The scan calls GetCurrentActivity, which calls S() again. Without this way out the same
    // thread would try to lock makeMu a second time and hang.
    if (g_making && g_initThread == std::this_thread::get_id()) return *g_making;
  }
  // One thread makes it; others wait for it here.
  static std::mutex makeMu;
  std::lock_guard make(makeMu);
  {
    std::lock_guard lock(g_initMu);
    // Checked again, because another thread may have finished the State while this one waited for
    // makeMu.
    if (g_state) return *g_state;
    g_making = std::make_unique<State>();
    g_initThread = std::this_thread::get_id();
  }
  bool debug = false;
  {
    // A scan that fails is logged and gives the names read so far, so isDebug can end up false. It
    // is not tried again, as the State counts as made.
    const std::vector<std::string> all = AndroidHelper::GetAllInstallPackage();
    for (const auto& p : all) debug = debug || p == kCheckApkName;
  }
  std::lock_guard lock(g_initMu);
  g_making->isDebug = debug;
  g_making->isAndroidO = false;
  // The move publishes the State and empties g_making in one step under the lock, so no thread
  // sees both or neither.
  g_state = std::move(g_making);
  g_initThread = {};
  return *g_state;
}

// Keeps an absent text apart from an empty one: Java receives null, not "".
JavaValue TextOrNull(const std::optional<std::string>& s) {
  return s ? JavaValue(*s) : JavaValue(nullptr);
}

engine::Preferences& Prefs() {
  return engine::Engine::Current().Service<engine::Preferences>();
}

// Writes the whole list over the old value, joined by bars: {7, 12} becomes "7|12".
// CancelLocalNotification reads this format back, so the two must change together.
void SaveIds(const std::vector<int>& ids) {
  std::string joined;
  for (size_t i = 0; i < ids.size(); ++i) joined += (i ? "|" : "") + std::to_string(ids[i]);
  Prefs().SetString("notificationId", joined);
}

// Two digits for each byte, high half first: 0xAF gives "af". The 20 bytes of a SHA-1 give 40
// digits.
std::string Hex(const unsigned char* p, size_t n) {
  static const char* kDigits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s.push_back(kDigits[p[i] >> 4]);
    s.push_back(kDigits[p[i] & 15]);
  }
  return s;
}

}  // namespace

void AndroidHelper::FailureLog(const std::exception& e) {
  engine::Log::Info(std::string("Exception:") + e.what());
}

JavaObject AndroidHelper::toJavaString(const std::string& str) {
  return JavaObject::New("java.lang.String", str);
}

// ---- Java interop

JavaObject AndroidHelper::GetCurrentActivity() {
  // Called for its effect only: the State is made before the first Java call that goes through
  // here.
  S();
  return JavaObject::Class(kPlayerClass).GetStatic("currentActivity");
}

void AndroidHelper::RunOnUiThread(std::function<void()> act) {
  if (!act) return;
  JavaObject activity = GetCurrentActivity();
  // Errors of act are swallowed inside the runnable, but a failure to find the activity or to post
  // the runnable still reaches the caller.
  JavaObject runnable = java::MakeJavaRunnable([act = std::move(act)] {
    try {
      act();
    } catch (...) {
      // The UI thread never sees it, and no log line is written.
    }
  });
  activity.Call("runOnUiThread", runnable);
}

// ---- device and package

std::optional<std::string> AndroidHelper::GetStringExtra(const std::string& name) {
  try {
    // A missing extra and a failed Java call both give nullopt, and nothing is logged.
    return GetCurrentActivity()
        .Call<JavaObject>("getIntent")
        .Call<std::optional<std::string>>("getStringExtra", toJavaString(name));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> AndroidHelper::GetResourceString(const std::string& name) {
  try {
    JavaObject res = GetCurrentActivity().Call<JavaObject>("getResources");
    // Android answers 0 for an unknown name. The getString call then fails and the catch turns
    // that into nullopt.
    const int id =
        res.Call<int>("getIdentifier", toJavaString(name), "string", TextOrNull(GetBundleId()));
    return res.Call<std::optional<std::string>>("getString", id);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> AndroidHelper::GetBundleId() {
  return GetPackageValue("id");
}

std::optional<std::string> AndroidHelper::GetObbDir() {
  try {
    return GetCurrentActivity()
        .Call<JavaObject>("getObbDir")
        .Call<std::optional<std::string>>("getPath");
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool AndroidHelper::GooglePlayAvailability() {
  try {
    JavaObject api = JavaObject::Class("com.google.android.gms.common.GoogleApiAvailability")
                         .CallStatic<JavaObject>("getInstance");
    // Code 0 is the service's success code, and any other value counts as unavailable. A failing
    // call is logged and also gives false.
    const int code = api.Call<int>("isGooglePlayServicesAvailable", GetCurrentActivity());
    engine::Log::Info(fmt::format("isGooglePlayServicesAvailable : {}", code));
    return code == 0;
  } catch (const std::exception& e) {
    FailureLog(e);
    return false;
  }
}

bool AndroidHelper::isDebug() {
  return S().isDebug;
}

std::vector<std::string> AndroidHelper::GetAllInstallPackage() {
  std::vector<std::string> names;
  try {
    JavaObject list = GetCurrentActivity()
                          .Call<JavaObject>("getPackageManager")
                          .Call<JavaObject>("getInstalledPackages", 0);
    const int n = list.Call<int>("size");
    for (int i = 0; i < n; ++i) {
      // A package without a name is kept as an empty string, so the list has one entry for each
      // package read.
      std::string name = list.Call<JavaObject>("get", i).GetString("packageName").value_or("");
      // The cast to unsigned char is needed because std::tolower is undefined for negative values,
      // which a plain char can hold for bytes above 127.
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      names.push_back(std::move(name));
    }
  } catch (const std::exception& e) {
    FailureLog(e);
  }
  return names;
}

std::string AndroidHelper::SystemCountry() {
  try {
    return JavaObject::Class("java.util.Locale")
        .CallStatic<JavaObject>("getDefault")
        .Call<std::string>("getCountry");
  } catch (const std::exception& e) {
    FailureLog(e);
    return "";
  }
}

// The four fixed keys are tried first, so a manifest entry called "version" cannot be read through
// this function. Any failure is logged and gives nullopt.
std::optional<std::string> AndroidHelper::GetPackageValue(const std::string& key) {
  try {
    JavaObject pm = GetCurrentActivity().Call<JavaObject>("getPackageManager");
    const JavaValue pkg = TextOrNull(PackageName());
    JavaObject info = pm.Call<JavaObject>("getPackageInfo", pkg, 0);
    if (key == "id") return info.GetString("packageName");
    if (key == "version") return info.GetString("versionName");
    if (key == "versionCode") return std::to_string(info.GetInt("versionCode"));
    if (key == "name")
      return info.Get("applicationInfo").Call<std::optional<std::string>>("loadLabel", pm);
    // The flag asks Android to fill in metaData, which is otherwise left null.
    const int flag =
        JavaObject::Class("android.content.pm.PackageManager").GetStaticInt("GET_META_DATA");
    return pm.Call<JavaObject>("getApplicationInfo", pkg, flag)
        .Get("metaData")
        .Call<std::optional<std::string>>("getString", key);
  } catch (const std::exception& e) {
    FailureLog(e);
    return std::nullopt;
  }
}

std::optional<std::string> AndroidHelper::GetPackageName() {
  {
    // The lock is released before the Java call. Two threads may then both ask Java, which costs a
    // second call but stores the same name.
    std::lock_guard lock(g_cacheMu);
    if (g_cachePackageName) return g_cachePackageName;
  }
  std::optional<std::string> name =
      GetCurrentActivity().Call<std::optional<std::string>>("getPackageName");
  std::lock_guard lock(g_cacheMu);
  // Only a real name is cached, so a null answer is asked for again next time. Unlike
  // GetPackageValue, this function lets Java errors through to the caller.
  if (name) g_cachePackageName = name;
  return name;
}

std::optional<std::string> AndroidHelper::GetPackageSignatures() {
  {
    std::lock_guard lock(g_cacheMu);
    if (g_cachePackageSignatures) return g_cachePackageSignatures;
  }
  std::optional<std::string> fingerprint;
  JavaObject pm = GetCurrentActivity().Call<JavaObject>("getPackageManager");
  // A static constant read through the package manager's own class, so no separate class lookup is
  // needed.
  const int flag = pm.GetStaticInt("GET_SIGNATURES");
  JavaObject info = pm.Call<JavaObject>("getPackageInfo", TextOrNull(PackageName()), flag);
  if (!info.IsNull()) {
    auto sigs = info.GetArray("signatures");
    // No signatures, an empty array or a null first entry leave the fingerprint absent. Only the
    // first entry is ever used.
    if (sigs && !sigs->empty() && !(*sigs)[0].IsNull()) {
      auto bytes = (*sigs)[0].Call<std::optional<std::vector<uint8_t>>>("toByteArray");
      if (bytes) {
        unsigned char digest[SHA_DIGEST_LENGTH];
        SHA1(bytes->data(), bytes->size(), digest);
        fingerprint = Hex(digest, sizeof digest);
      }
    }
  }
  std::lock_guard lock(g_cacheMu);
  if (fingerprint) g_cachePackageSignatures = fingerprint;
  return fingerprint;
}

void AndroidHelper::ShowAlert(const std::string& title, const std::string& content,
                              const std::string& buttonOK, std::function<void()> action) {
  JavaObject b = JavaObject::New("android.app.AlertDialog$Builder", GetCurrentActivity());
  b.Call<JavaObject>("setTitle", toJavaString(title));
  b.Call<JavaObject>("setMessage", toJavaString(content));
  // The proxy carries the action to Java and runs it when the button is pressed, long after this
  // function has returned.
  JavaObject ok = java::MakeJavaProxy(
      std::make_shared<DialogInterfaceOnClickListenerListener>(std::move(action)));
  // The builder's setters return the builder itself, so their results can be dropped and b used
  // again.
  b.Call<JavaObject>("setPositiveButton", toJavaString(buttonOK), ok);
  b.Call<JavaObject>("show");
}

void AndroidHelper::ShowAlert(const std::string& title, const std::string& content,
                              const std::string& buttonOK, std::function<void()> actionOK,
                              const std::string& buttonCancel, std::function<void()> actionCancel) {
  JavaObject b = JavaObject::New("android.app.AlertDialog$Builder", GetCurrentActivity());
  b.Call<JavaObject>("setTitle", toJavaString(title));
  b.Call<JavaObject>("setMessage", toJavaString(content));
  JavaObject ok = java::MakeJavaProxy(
      std::make_shared<DialogInterfaceOnClickListenerListener>(std::move(actionOK)));
  b.Call<JavaObject>("setPositiveButton", toJavaString(buttonOK), ok);
  // Each button has its own listener, so the listener does not need to look at which button was
  // pressed.
  JavaObject cancel = java::MakeJavaProxy(
      std::make_shared<DialogInterfaceOnClickListenerListener>(std::move(actionCancel)));
  b.Call<JavaObject>("setNegativeButton", toJavaString(buttonCancel), cancel);
  b.Call<JavaObject>("show");
}

void AndroidHelper::OpenGooglePlayStore() {
  engine::Log::Error("OpenGooglePlayStore");
  JavaObject activity = GetCurrentActivity();
  // Posted directly rather than through RunOnUiThread, which would swallow the errors that the
  // catch below logs. The activity handle is captured by copy, because the runnable may run after
  // this function has ended.
  JavaObject runnable = java::MakeJavaRunnable([activity] {
    try {
      engine::Log::Error("OpenGooglePlayStore - runOnUiThread ");
      const std::optional<std::string> action =
          JavaObject::Class("android.content.Intent").GetStaticString("ACTION_VIEW");
      const std::string url =
          std::string(kStoreAddress) + "/store/apps/details?id=" + PackageName().value_or("");
      JavaObject uri = JavaObject::Class("android.net.Uri").CallStatic<JavaObject>("parse", url);
      JavaObject intent = JavaObject::New("android.content.Intent", TextOrNull(action), uri);
      activity.Call("startActivity", intent);
    } catch (const std::exception& e) {
      engine::Log::Error(std::string("OpenGooglePlayStore : ") + e.what());
    }
  });
  activity.Call("runOnUiThread", runnable);
}

void AndroidHelper::CopyTextToClipboard(const std::string& text) {
  // The text is captured by copy for the later run on the UI thread. A failure there is silent, as
  // RunOnUiThread drops it.
  RunOnUiThread([text] {
    JavaObject activity = GetCurrentActivity();
    const std::optional<std::string> service =
        JavaObject::Class("android.content.Context").GetStaticString("CLIPBOARD_SERVICE");
    JavaObject clipboard = activity.Call<JavaObject>("getSystemService", TextOrNull(service));
    // The clip's label is "playerId" whatever text is copied.
    JavaObject clip =
        JavaObject::Class("android.content.ClipData")
            .CallStatic<JavaObject>("newPlainText", toJavaString("playerId"), toJavaString(text));
    clipboard.Call("setPrimaryClip", clip);
  });
}

// The keyboard height is the screen height minus the height of the visible window area: 1920 -
// 1100 gives 820. SetScreenHeightSource has to be called first, since the screen counts as 0
// without a source.
float AndroidHelper::GetKeyboardHeight() {
  JavaObject view = GetCurrentActivity().Get(kPlayerField).Call<JavaObject>("getView");
  JavaObject rect = JavaObject::New("android.graphics.Rect");
  view.Call("getWindowVisibleDisplayFrame", rect);
  int screen = 0;
  {
    std::lock_guard lock(g_screenMu);
    // The source runs with g_screenMu held, so it must not call SetScreenHeightSource, which takes
    // the same mutex.
    if (g_screenHeight) screen = g_screenHeight();
  }
  return static_cast<float>(screen - rect.Call<int>("height"));
}

void AndroidHelper::SetScreenHeightSource(std::function<int()> source) {
  std::lock_guard lock(g_screenMu);
  g_screenHeight = std::move(source);
}

// ---- notifications

void AndroidHelper::InitNotification() {
  State& s = S();
  const int sdk = JavaObject::Class("android.os.Build$VERSION").GetStaticInt("SDK_INT");
  engine::Log::Error("Build.VERSION.SDK_INT = " + std::to_string(sdk));
  // API level 25 gives false and 26 gives true. Only the older levels go on to prepare the
  // companion plugin.
  s.isAndroidO = sdk > 25;
  if (sdk > 25) return;
  try {
    JavaObject activity = GetCurrentActivity();
    const int icon =
        activity.Call<JavaObject>("getResources")
            .Call<int>("getIdentifier", "ic_stat_name", "drawable", TextOrNull(GetBundleId()));
    // The colour constant is above the largest signed 32-bit value, so it is cast to the signed
    // int that Java has, with the same bits.
    JavaObject::Class("com.tolvern.LocalNotificationHelper")
        .CallStatic("InitNotification", activity, icon, static_cast<int32_t>(0xFFDD4C06u));
  } catch (const std::exception& e) {
    FailureLog(e);
  }
}

void AndroidHelper::SendLocalNotification(int secondsAfter, const std::string& title,
                                          const std::string& text, int id) {
  State& s = S();
  // The companion plugin uses the caller's id and its failures are logged. The scheduler path
  // below ignores id and lets Java errors reach the caller.
  if (!s.isAndroidO) {
    try {
      JavaObject::Class("com.tolvern.LocalNotificationHelper")
          .CallStatic("SendLocalNotification", GetCurrentActivity(), secondsAfter, title, text, id);
    } catch (const std::exception& e) {
      FailureLog(e);
    }
    return;
  }
  // From API level 26 the platform shows a notification only on a channel the app has
  // created: the scheduler's default channel, made once a process before the first.
  if (!s.channelCreated) {
    JavaObject::Class(kSchedulerClass)
        .CallStatic("registerChannel", kNotificationChannel, "Game notifications",
                    kChannelImportance);
    // Set only after the call has succeeded, so a failed registration is tried again with the next
    // notification.
    s.channelCreated = true;
  }
  JavaObject config = JavaObject::New(kSchedulerConfigClass);
  config.Call("setSecondsFromNow", static_cast<int64_t>(secondsAfter));
  config.Call("setTitle", title);
  config.Call("setSubtitle", text);
  config.Call("setTicker", "");
  config.Call("setSound", true);
  config.Call("setVibrate", true);
  // The id chosen by the scheduler is the only way to cancel this notification singly, so it is
  // remembered and saved at once.
  const int newId = JavaObject::Class(kSchedulerClass).CallStatic<int>("schedule", config);
  s.cacheLocalNotificationId.push_back(newId);
  SaveIds(s.cacheLocalNotificationId);
}

void AndroidHelper::CancelLocalNotification() {
  State& s = S();
  if (!s.isAndroidO) {
    try {
      JavaObject::Class("com.tolvern.LocalNotificationHelper")
          .CallStatic("CancelAllLocalNotification", GetCurrentActivity(), 128);
    } catch (const std::exception& e) {
      FailureLog(e);
    }
    return;
  }
  JavaObject scheduler = JavaObject::Class(kSchedulerClass);
  scheduler.CallStatic("cancelAll");
  // Read before the stored value is cleared on the next line. These ids may come from an earlier
  // process whose list in memory is gone.
  const std::string stored = Prefs().GetString("notificationId").value_or("");
  Prefs().SetString("notificationId", "");
  if (!stored.empty()) {
    size_t start = 0;
    while (true) {
      // For "7|12" the first round finds the bar at 1 and takes "7", then the second starts at 2,
      // finds no bar, takes "12" and stops.
      const size_t bar = stored.find('|', start);
      const std::string_view piece(stored.data() + start,
                                   (bar == std::string::npos ? stored.size() : bar) - start);
      int v = 0;
      const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
      // Takes a piece only if all of it is a number that fits an int. Empty pieces, stray text and
      // values out of range are skipped without an error.
      if (!piece.empty() && ec == std::errc() && end == piece.data() + piece.size())
        s.cacheLocalNotificationId.push_back(v);
      if (bar == std::string::npos) break;
      start = bar + 1;
    }
  }
  // Ids scheduled by this process are in memory as well as in the stored text, so the same id can
  // be passed to cancel twice.
  for (int id : s.cacheLocalNotificationId) scheduler.CallStatic("cancel", id);
  s.cacheLocalNotificationId.clear();
}

void AndroidHelper::InitRemoteNotification(std::function<void(const std::string&)> onToken) {
  S();
  engine::Log::Info("InitRemoteNotification");
  // Without Google Play services no listener is set and onToken is never called.
  if (!GooglePlayAvailability()) return;
  engine::Log::Info("com.tolvern.FcmHelper.GetToken");
  try {
    JavaObject fcm = JavaObject::Class("com.tolvern.FcmHelper");
    // Set before the token is asked for, so a token that is not ready yet can still arrive through
    // the listener.
    fcm.CallStatic("SetTokenListener",
                   java::MakeJavaProxy(std::make_shared<TokenRefreshListener>(onToken)));
    const std::optional<std::string> token = fcm.CallStatic<std::optional<std::string>>("GetToken");
    if (token) {
      // The exception goes no further than the catch below, which logs it.
      if (!onToken) throw std::bad_function_call();
      // Called directly on the current thread, unlike refreshed tokens, which TokenRefreshListener
      // queues for the frame loop.
      onToken(*token);
    }
  } catch (const std::exception& e) {
    FailureLog(e);
  }
}

// ---- proxies

AndroidHelper::TokenRefreshListener::TokenRefreshListener(
    std::function<void(const std::string&)> action)
    : JavaProxy("com.tolvern.TokenRefreshListener"), onAction(std::move(action)) {}

void AndroidHelper::TokenRefreshListener::Refresh(const std::string& value) {
  if (!onAction) return;
  // The function and the value are copied into the work, so it does not depend on this listener
  // still existing when it runs.
  PostToGameThread([action = onAction, value] { action(value); });
}

JavaValue AndroidHelper::TokenRefreshListener::Invoke(std::string_view method,
                                                      std::span<const JavaValue> args) {
  // Java calls arrive here by name. Other methods or argument counts are ignored, and a token that
  // is not a string is passed on as an empty one.
  if (method == "Refresh" && args.size() == 1) {
    const auto* v = std::get_if<std::string>(&args[0]);
    Refresh(v ? *v : std::string());
  }
  return nullptr;
}

AndroidHelper::DialogInterfaceOnClickListenerListener::DialogInterfaceOnClickListenerListener(
    std::function<void()> action)
    : JavaProxy("android.content.DialogInterface$OnClickListener"), onAction(std::move(action)) {}

void AndroidHelper::DialogInterfaceOnClickListenerListener::onClick(const JavaObject& dialog, int) {
  // The dialog is dismissed before the action runs, so an error from dismiss means the action is
  // not called.
  dialog.Call("dismiss");
  if (onAction) onAction();
}

JavaValue AndroidHelper::DialogInterfaceOnClickListenerListener::Invoke(
    std::string_view method, std::span<const JavaValue> args) {
  if (method == "onClick" && args.size() == 2) {
    const auto* dialog = std::get_if<JavaObject>(&args[0]);
    const auto* which = std::get_if<int32_t>(&args[1]);
    // An argument of an unexpected type is replaced by a null handle or 0 before onClick is
    // called.
    onClick(dialog ? *dialog : JavaObject(), which ? *which : 0);
  }
  return nullptr;
}

// ---- state

bool AndroidHelper::isAndroidO() {
  return S().isAndroidO;
}

std::vector<int> AndroidHelper::cacheLocalNotificationId() {
  // Returns a copy, so a caller cannot change the list that cancelling relies on.
  return S().cacheLocalNotificationId;
}

void AndroidHelper::ResetForTests() {
  {
    std::lock_guard lock(g_initMu);
    // Ends the life of the State, so no reference from S() may still be in use. The next use scans
    // the packages again. The screen height source and the stored ids are left as they are.
    g_state.reset();
  }
  std::lock_guard lock(g_cacheMu);
  g_cachePackageName.reset();
  g_cachePackageSignatures.reset();
}

}  // namespace eh::platform
