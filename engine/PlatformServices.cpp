#include "engine/PlatformServices.h"

#include <string>

namespace eh::engine {
namespace {

template <class T>
T& Need(const std::shared_ptr<T>& service, const char* what) {
  if (!service) throw PlatformError(std::string("this platform has no ") + what);
  return *service;
}

}  // namespace

template <>
DeviceInfo& PlatformServices::Get<DeviceInfo>() const {
  return Need(device, "device information");
}
template <>
PackageInfo& PlatformServices::Get<PackageInfo>() const {
  return Need(package, "package information");
}
template <>
UrlLauncher& PlatformServices::Get<UrlLauncher>() const {
  return Need(urlLauncher, "URL launcher");
}
template <>
Clipboard& PlatformServices::Get<Clipboard>() const {
  return Need(clipboard, "clipboard");
}
template <>
AlertDialogs& PlatformServices::Get<AlertDialogs>() const {
  return Need(alertDialogs, "alert dialogs");
}
template <>
Notifications& PlatformServices::Get<Notifications>() const {
  return Need(notifications, "notifications");
}
template <>
UiThread& PlatformServices::Get<UiThread>() const {
  return Need(uiThread, "UI thread");
}

template <>
MoviePlayer& PlatformServices::Get<MoviePlayer>() const {
  return Need(moviePlayer, "movie player");
}

}  // namespace eh::engine
