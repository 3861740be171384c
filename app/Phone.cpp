#include "app/Phone.h"

#include "engine/Log.h"
#include "platform/desktop/DesktopPlatform.h"
#include "sdk/AdMediationSdk.h"
#include "sdk/HelpDeskLauncher.h"
#include "sdk/SimulatedAdSdk.h"
#include "sdk/SimulatedSupportSdk.h"

#ifdef EH_PLATFORM_ANDROID
#include "platform/android/AndroidHelper.h"
#include "platform/android/AndroidPlatform.h"
#include "platform/simulator/DeviceSimulator.h"
#endif

namespace eh::app {

engine::PlatformServices StartPhone(const std::optional<std::filesystem::path>& profile,
                                    bool logLines, const platform::DesktopProfile& desktop) {
#ifdef EH_PLATFORM_ANDROID
  const platform::DeviceProfile p =
      profile ? platform::LoadDeviceProfile(*profile) : platform::DeviceProfile{};
  platform::DeviceSimulator::Start(p, logLines);
  InstallSimulatedSdks(p.ads, p.support, logLines);
  platform::AndroidHelper::SetScreenHeightSource(
      [] { return platform::DeviceSimulator::ScreenHeight(); });
  // The services the Android target has over the bridge; the desktop's for the rest
  // (movies play in the desktop's player).
  platform::DesktopProfile identity = desktop;
  if (p.deviceName) identity.deviceName = *p.deviceName;
  engine::PlatformServices s = platform::MakeDesktopPlatform(identity);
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
  if (profile)
    throw std::runtime_error(
        "this build has no device simulator (built for the standalone target)");
  InstallSimulatedSdks("", "", logLines);
  return platform::MakeDesktopPlatform(desktop);
#endif
}

void InstallSimulatedSdks(const std::string& ads, const std::string& support, bool logLines) {
  sdk::SimulatedAdSettings adSettings =
      ads.empty() ? sdk::SimulatedAdSettings{} : sdk::ParseSimulatedAdSettings(ads);
  sdk::AdMediationSdk::Install(
      std::make_shared<sdk::SimulatedAdSdk>(std::move(adSettings), logLines));
  sdk::SupportAccountSettings account =
      support.empty() ? sdk::SupportAccountSettings{} : sdk::ParseSupportSettings(support);
  // Support SDK objects made from the package's template files get the simulated UI too.
  sdk::SupportSdkMain::PlatformUiMaker() = [logLines](const sdk::SupportAccountSettings& a) {
    return std::make_shared<sdk::SimulatedSupportUi>(a, logLines);
  };
  sdk::HelpDeskLauncher::SetPackageTemplate(
      sdk::MakeSupportSdkTemplate(std::move(account), nullptr, logLines));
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
      engine::Log::Info(std::string("[device] no dialog open to press ") +
                        (positive ? "positive" : "negative"));
  } catch (const std::exception& e) {
    engine::Log::Error(std::string("[device] press failed: ") + e.what());
  }
#endif
}

std::function<bool()> PhoneBackKeyTaker() {
#ifdef EH_PLATFORM_ANDROID
  return [] {
    try {
      return platform::DeviceSimulator::CancelDialog("back");
    } catch (const std::exception& e) {
      engine::Log::Error(std::string("[device] back key failed: ") + e.what());
      return false;
    }
  };
#else
  return {};
#endif
}

}  // namespace eh::app
