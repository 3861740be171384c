// The facade on the standalone target (no Java): neutral answers, services that do nothing.
#include "platform/NativeHelper.h"

namespace eh::platform {

bool NativeHelper::isDebug() {
  return false;
}
bool NativeHelper::isAndroid() {
  return false;
}
bool NativeHelper::isIOS() {
  return false;
}
// The one target question answered true here; isAndroid and isIOS are false, so scripts that
// branch on the three take a single path.
bool NativeHelper::isStandalone() {
  return true;
}
std::string NativeHelper::GetSystemCountry() {
  return "";
}
bool NativeHelper::GooglePlayAvailability() {
  return false;
}
void NativeHelper::InitNotification() {}
void NativeHelper::SendLocalNotification(int, const std::string&, const std::string&, int) {}
void NativeHelper::CancelLocalNotification() {}
// The callback is dropped without a call, so scripts must not wait for a token on this target.
void NativeHelper::InitRemoteNotification(std::function<void(const std::string&)>) {}
std::optional<std::string> NativeHelper::GetBundleId() {
  // Scripts see this as nil, unlike GetSystemCountry's empty string.
  return std::nullopt;
}
std::string NativeHelper::GetPlatform() {
  return "Standalone";
}

}  // namespace eh::platform
