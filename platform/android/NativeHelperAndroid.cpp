// The facade on the Android target: constant flags, every service from AndroidHelper.
#include "platform/NativeHelper.h"
#include "platform/android/AndroidHelper.h"

namespace eh::platform {

// Asked of AndroidHelper at each call, unlike the three platform flags below, whose answers are
// fixed for this target.
bool NativeHelper::isDebug() {
  return AndroidHelper::isDebug();
}
bool NativeHelper::isAndroid() {
  return true;
}
bool NativeHelper::isIOS() {
  return false;
}
bool NativeHelper::isStandalone() {
  return false;
}
// Uses the same source as AndroidDeviceInfo::Country, so script and engine callers get the same
// country.
std::string NativeHelper::GetSystemCountry() {
  return AndroidHelper::SystemCountry();
}
bool NativeHelper::GooglePlayAvailability() {
  return AndroidHelper::GooglePlayAvailability();
}
void NativeHelper::InitNotification() {
  AndroidHelper::InitNotification();
}
void NativeHelper::SendLocalNotification(int secondsAfter, const std::string& title,
                                         const std::string& text, int iconBadgeNumber) {
  AndroidHelper::SendLocalNotification(secondsAfter, title, text, iconBadgeNumber);
}
void NativeHelper::CancelLocalNotification() {
  AndroidHelper::CancelLocalNotification();
}
// The callback is moved on to AndroidHelper, and nothing is kept here.
void NativeHelper::InitRemoteNotification(std::function<void(const std::string&)> onToken) {
  AndroidHelper::InitRemoteNotification(std::move(onToken));
}
// The optional is passed through unchanged, so callers must handle an absent id.
std::optional<std::string> NativeHelper::GetBundleId() {
  return AndroidHelper::GetBundleId();
}
std::string NativeHelper::GetPlatform() {
  return "Android";
}

}  // namespace eh::platform
