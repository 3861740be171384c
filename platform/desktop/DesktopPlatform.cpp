/*
 * Builds the desktop's set of services from a profile. Empty profile fields are first replaced by
 * facts of the running machine, then each service is made with the values it needs. The services
 * share no state set up here; the caller receives them all in one struct.
 */
#include "platform/desktop/DesktopPlatform.h"

#include <memory>
#include <optional>

#include "platform/desktop/DesktopAlertDialogs.h"
#include "platform/desktop/DesktopClipboard.h"
#include "platform/desktop/DesktopDeviceInfo.h"
#include "platform/desktop/DesktopMoviePlayer.h"
#include "platform/desktop/DesktopNotifications.h"
#include "platform/desktop/DesktopPackageInfo.h"
#include "platform/desktop/DesktopUiThread.h"
#include "platform/desktop/DesktopUrlLauncher.h"

namespace eh::platform {

engine::PlatformServices MakeDesktopPlatform(const DesktopProfile& profile) {
  // Stays empty without an "id", which leaves the launcher with no store page. An id of "a.b"
  // gives an address ending in "?id=a.b".
  std::optional<std::string> storePage;
  if (auto id = profile.package.find("id"); id != profile.package.end())
    storePage = profile.storeAddress + "/store/apps/details?id=" + id->second;
  const std::string locale = profile.locale.empty() ? LocaleNameFromEnvironment() : profile.locale;

  engine::PlatformServices s;
  // Each fallback runs only if its field is empty, so a profile that sets all three never asks the
  // machine.
  DesktopDeviceInfo::Identity identity{
      profile.deviceId.empty() ? NewDeviceId() : profile.deviceId,
      profile.deviceName.empty() ? HostName() : profile.deviceName,
      profile.operatingSystem.empty() ? KernelDescription() : profile.operatingSystem};
  s.device = std::make_shared<DesktopDeviceInfo>(profile.deviceModel, ParseLocaleName(locale),
                                                 std::move(identity));
  s.package = std::make_shared<DesktopPackageInfo>(profile.package, profile.installedPackages);
  s.urlLauncher = std::make_shared<DesktopUrlLauncher>(std::move(storePage));
  s.clipboard = std::make_shared<DesktopClipboard>();
  s.alertDialogs = std::make_shared<DesktopAlertDialogs>();
  s.notifications = std::make_shared<DesktopNotifications>();
  s.uiThread = std::make_shared<DesktopUiThread>();
  s.moviePlayer = std::make_shared<DesktopMoviePlayer>();
  return s;
}

}  // namespace eh::platform
