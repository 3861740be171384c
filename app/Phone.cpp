#include "app/Phone.h"

#include "engine/Log.h"
#include "platform/desktop/DesktopPlatform.h"

#ifdef EH_PLATFORM_ANDROID
#include "platform/android/AndroidHelper.h"
#include "platform/android/AndroidPlatform.h"
#include "platform/simulator/DeviceSimulator.h"
#endif

namespace eh::app {

engine::PlatformServices StartPhone(const std::optional<std::filesystem::path>& profile, bool logLines,
                                    const platform::DesktopProfile& desktop) {
#ifdef EH_PLATFORM_ANDROID
  const platform::DeviceProfile p = profile ? platform::LoadDeviceProfile(*profile) : platform::DeviceProfile{};
  platform::DeviceSimulator::Start(p, logLines);
  platform::AndroidHelper::SetScreenHeightSource([] { return platform::DeviceSimulator::ScreenHeight(); });
  // The services the Android target has over the bridge; the desktop's for the rest
  // (movies play in the desktop's player).
  engine::PlatformServices s = platform::MakeDesktopPlatform(desktop);
  engine::PlatformServices android = platform::MakeAndroidPlatform(s.device);
  s.device = android.device;
  s.package = android.package;
  s.urlLauncher = android.urlLauncher;
  s.clipboard = android.clipboard;
  s.alertDialogs = android.alertDialogs;
  s.notifications = android.notifications;
  s.uiThread = android.uiThread;
  return s;
#else
  (void)logLines;
  if (profile) throw std::runtime_error("this build has no device simulator (built for the standalone target)");
  return platform::MakeDesktopPlatform(desktop);
#endif
}

void AdvancePhone([[maybe_unused]] double now) {
#ifdef EH_PLATFORM_ANDROID
  try {
    platform::DeviceSimulator::Advance(now);
  } catch (const std::exception& e) {
    engine::Log::Error(std::string("[device] timed event failed: ") + e.what());
  }
#endif
}

void PressPhoneDialogButton([[maybe_unused]] bool positive) {
#ifdef EH_PLATFORM_ANDROID
  try {
    if (!platform::DeviceSimulator::PressDialogButton(positive))
      engine::Log::Info(std::string("[device] no dialog open to press ") + (positive ? "positive" : "negative"));
  } catch (const std::exception& e) {
    engine::Log::Error(std::string("[device] press failed: ") + e.what());
  }
#endif
}

}  // namespace eh::app
