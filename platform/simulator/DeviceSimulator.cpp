#include "platform/simulator/DeviceSimulator.h"

#include <atomic>
#include <mutex>

#include "engine/Log.h"
#include "java/JavaObject.h"
#include "java/JavaProxy.h"
#include "java/Jvm.h"

namespace eh::platform {
namespace {

using java::JavaObject;
using java::JavaValue;

JavaObject DeviceClass() {
  return JavaObject::Class("org.emberhost.simulator.Device");
}

// Writes the simulator's records to the host log, from whichever Java thread makes them.
class LogLines : public java::JavaProxy {
 public:
  LogLines() : JavaProxy("org.emberhost.simulator.DeviceListener") {}
  // Runs on whichever thread made the record. A call other than onEvent with one string is
  // ignored, and the answer is null in either case.
  JavaValue Invoke(std::string_view method, std::span<const JavaValue> args) override {
    if (method == "onEvent" && args.size() == 1 && std::holds_alternative<std::string>(args[0]))
      engine::Log::Info("[device] " + std::get<std::string>(args[0]));
    return nullptr;
  }
};

// The profile in force and how far its timed lists have been played. Each index points at the
// first entry not yet fired, which is how an entry fires once.
struct Timed {
  DeviceProfile profile;
  size_t nextRefresh = 0;
  size_t nextPress = 0;
  int screenHeight = 1920;
};
// Guards g_timed only. Advance lets go of it before calling into Java.
std::mutex g_mu;
Timed g_timed;
// Kept apart from g_timed so that ScreenHeight can read it from any thread without taking the
// mutex.
std::atomic<int> g_screenHeight{1920};

}  // namespace

void DeviceSimulator::Start(const DeviceProfile& p, bool logLines,
                            const std::vector<std::string>& vmOptions) {
  java::JvmOptions o;
  o.classPath = java::BuiltClassPath();
  o.extra = vmOptions;
  java::StartEmbeddedJvm(o);

  JavaObject d = DeviceClass();
  d.CallStatic("reset");
  d.CallStatic("setListener",
               logLines ? java::MakeJavaProxy(std::make_shared<LogLines>()) : JavaObject());
  d.CallStatic("setApiLevel", p.apiLevel);
  d.CallStatic("setBuild", p.model, p.manufacturer);
  d.CallStatic("setLocale", p.language, p.country);
  d.CallStatic("setPackage", p.packageName, p.versionName, p.versionCode, p.label);
  if (p.metaData) {
    d.CallStatic("setMetaData");
    for (const auto& [k, v] : *p.metaData) d.CallStatic("putMetaData", k, v);
  }
  for (const auto& s : p.signatures) d.CallStatic("addSignature", s);
  for (const auto& s : p.installedPackages) d.CallStatic("addInstalledPackage", s);
  for (const auto& [k, v] : p.intentExtras) d.CallStatic("putExtra", k, v);
  for (const auto& [k, v] : p.resourceStrings) d.CallStatic("putString", k, v);
  for (const auto& f : p.fail) d.CallStatic("failCall", f);
  d.CallStatic("setScreen", p.screenWidth, p.screenHeight, p.keyboardHeight);
  d.CallStatic("setClockRate", p.clockRate);
  d.CallStatic("setServices", p.playServicesStatus, p.firstNotificationId,
               p.failInstalledPackageAt);
  if (p.pushToken) d.CallStatic("setPushToken", *p.pushToken);
  JavaObject v = JavaObject::Class("org.emberhost.simulator.Vendor");
  auto token = [](const std::optional<DeviceProfile::GoogleAccount>& a) -> JavaValue {
    if (!a || !a->idToken) return nullptr;
    return *a->idToken;
  };
  auto id = [](const std::optional<DeviceProfile::GoogleAccount>& a) -> JavaValue {
    if (!a) return nullptr;
    return a->id;
  };
  const JavaValue google[] = {id(p.google.signedIn), token(p.google.signedIn),
                              id(p.google.signInScreen), token(p.google.signInScreen),
                              p.google.silentSignIn};
  v.CallStaticWith<void>("setGoogle", google);
  const auto& h = p.huawei;
  v.CallStatic("setHuaweiAccount", h.openId, h.displayName, h.idToken, h.accessToken,
               h.authorizationCode, h.signedIn, h.signInScreenSignsIn);
  v.CallStatic("setStore", h.ready, h.consume, h.purchaseScreen);
  for (const auto& pr : h.products) v.CallStatic("addProduct", pr.id, pr.price, pr.currency);
  for (const auto& owned : h.ownedPurchases)
    v.CallStatic("addOwnedPurchase", owned.data, owned.signature);
  v.CallStatic("setCallbackThread", p.vendorCallbacks);
  JavaObject::Class("org.emberhost.player.EmberPlayerActivity").CallStatic<JavaObject>("launch");

  std::lock_guard lock(g_mu);
  g_timed = Timed{p};
  g_screenHeight = p.screenHeight;
}

void DeviceSimulator::Advance(double now) {
  std::vector<std::string> tokens;
  std::vector<std::string> presses;
  {
    std::lock_guard lock(g_mu);
    auto& t = g_timed;
    while (t.nextRefresh < t.profile.tokenRefreshes.size() &&
           t.profile.tokenRefreshes[t.nextRefresh].at <= now)
      tokens.push_back(t.profile.tokenRefreshes[t.nextRefresh++].token);
    while (t.nextPress < t.profile.dialogPresses.size() &&
           t.profile.dialogPresses[t.nextPress].at <= now)
      presses.push_back(t.profile.dialogPresses[t.nextPress++].button);
  }
  DeviceClass().CallStatic("tick");  // notifications due on the phone's own clock
  for (const auto& tok : tokens) RefreshToken(tok);
  for (const std::string& b : presses) {
    const bool done =
        b == "positive" || b == "negative" ? PressDialogButton(b == "positive") : CancelDialog(b);
    if (!done) engine::Log::Info("[device] no dialog open to press " + b);
  }
}

bool DeviceSimulator::CancelDialog(const std::string& how) {
  return DeviceClass().CallStatic<bool>("cancelDialog", how);
}

bool DeviceSimulator::PressDialogButton(bool positive) {
  return DeviceClass().CallStatic<bool>("pressDialogButton", positive);
}

void DeviceSimulator::RefreshToken(const std::string& token) {
  DeviceClass().CallStatic("refreshToken", token);
}

void DeviceSimulator::DrainUiThread() {
  DeviceClass().CallStatic("drainUiThread");
}

void DeviceSimulator::DrainVendor() {
  DeviceClass().CallStatic("drainVendor");
}

void DeviceSimulator::DeliverActivityResult(int requestCode, int resultCode) {
  JavaObject::Class("org.emberhost.simulator.Screens")
      .CallStatic("deliverToFragments", requestCode, resultCode);
}

std::vector<std::string> DeviceSimulator::Records() {
  JavaObject list = DeviceClass().CallStatic<JavaObject>("records");
  std::vector<std::string> out;
  const int n = list.Call<int>("size");
  for (int i = 0; i < n; ++i) out.push_back(list.Call<std::string>("get", i));
  return out;
}

void DeviceSimulator::ClearRecords() {
  DeviceClass().CallStatic("clearRecords");
}

int DeviceSimulator::OpenDialogCount() {
  return DeviceClass().CallStatic<int>("openDialogCount");
}

std::string DeviceSimulator::ClipboardText() {
  // A null from Java becomes "", so callers can't tell an unset clipboard from an empty text.
  return DeviceClass().CallStatic<std::optional<std::string>>("clipboardText").value_or("");
}

int DeviceSimulator::ScreenHeight() {
  return g_screenHeight.load();
}

}  // namespace eh::platform
