// The phone of the Android target: the device simulator with the Android services over
// the Java bridge.
#include "app/Phone.h"
#include "engine/Log.h"
#include "platform/android/AndroidHelper.h"
#include "platform/android/AndroidPlatform.h"
#include "platform/simulator/DeviceSimulator.h"

namespace eh::app {

// The desktop services are built first as a full set, and those the Android platform provides are
// then put over them.
engine::PlatformServices StartPhone(const std::optional<std::filesystem::path>& profile,
                                    bool logLines, const platform::DesktopProfile& desktop) {
  const platform::DeviceProfile p =
      profile ? platform::LoadDeviceProfile(*profile) : platform::DeviceProfile{};
  platform::DeviceSimulator::Start(p, logLines);
  InstallSimulatedSdks(p.ads, p.support, logLines);
  // The height is asked of the simulator on each call, not captured once here.
  platform::AndroidHelper::SetScreenHeightSource(
      [] { return platform::DeviceSimulator::ScreenHeight(); });
  // The services the Android target has over the bridge; the desktop's for the rest
  // (movies play in the desktop's player).
  platform::DesktopProfile identity = desktop;
  // A device name in the profile wins over the one the caller passed in.
  if (p.deviceName) identity.deviceName = *p.deviceName;
  engine::PlatformServices s = platform::MakeDesktopPlatform(identity);
  // Takes the desktop's device service as input, so this has to come before s.device is replaced
  // below.
  engine::PlatformServices android = platform::MakeAndroidPlatform(s.device);
  // Only the services copied here come from Android; another one takes effect only when it gets
  // its own line.
  s.device = android.device;
  s.package = android.package;
  s.urlLauncher = android.urlLauncher;
  s.clipboard = android.clipboard;
  s.alertDialogs = android.alertDialogs;
  s.notifications = android.notifications;
  s.uiThread = android.uiThread;
  return s;
}

// A failing timed event is logged and goes no further, so it does not end the frame loop.
void AdvancePhone(double now) {
  try {
    platform::DeviceSimulator::Advance(now);
  } catch (const std::exception& e) {
    engine::Log::Error(std::string("[device] timed event failed: ") + e.what());
  }
}

void PressPhoneDialogButton(bool positive) {
  try {
    // A false result means there was no dialog to press, which is logged as information, not as an
    // error.
    if (!platform::DeviceSimulator::PressDialogButton(positive))
      engine::Log::Info(std::string("[device] no dialog open to press ") +
                        (positive ? "positive" : "negative"));
  } catch (const std::exception& e) {
    engine::Log::Error(std::string("[device] press failed: ") + e.what());
  }
}

std::function<bool()> PhoneBackKeyTaker() {
  return [] {
    try {
      return platform::DeviceSimulator::CancelDialog("back");
    } catch (const std::exception& e) {
      engine::Log::Error(std::string("[device] back key failed: ") + e.what());
      // After a failure the key counts as not taken, so the game still gets it.
      return false;
    }
  };
}

}  // namespace eh::app
