// The iOS services bridge. On every target but iOS (this host builds none) each operation
// answers its neutral value at once, so scripts may call it unconditionally; the QA flag
// is fixed by the first use from CanOpenURL("emberwatchqadebug://"), which answers 0 here.
//
// Thread: any.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace eh::platform {

class iOSHelper {
 public:
  static bool isDebug() { return IsDebugFlag(); }
  static int CanOpenURL(const std::string&) { return 0; }
  static std::optional<std::string> GetCountryCode() { return std::nullopt; }
  static std::optional<std::string> GetPackageValue(const std::string&) { return std::nullopt; }
  static std::optional<std::string> GetBundleId() { return GetPackageValue("id"); }
  static void InitNotification() {}
  static void SendLocalNotification(int, const std::string&, const std::string&, int) {}
  static void CancelLocalNotification() {}
  static void InitRemoteNotification(const std::function<void(const std::string&)>&) {}
  static void ShowAlert(const std::string&, const std::string&, const std::string&,
                        const std::function<void()>&) {}
  static void ShowAlert(const std::string&, const std::string&, const std::string&,
                        const std::function<void()>&, const std::string&,
                        const std::function<void()>&) {}
  static void OpenAppStore() {}
  static void CopyTextToClipboard(const std::string&) {}

 private:
  static constexpr const char* urlScheme = "emberwatchqadebug://";
  static bool IsDebugFlag() {
    static const bool _isDebug = CanOpenURL(urlScheme) != 0;
    return _isDebug;
  }
};

// App Tracking Transparency. Off iOS it does nothing and reports status 0.
//
// Thread: any.
class ATTAuth {
 public:
  static void RequestTrackingAuthorizationWithCompletionHandler(const std::function<void(int)>&) {}
  static int GetAppTrackingAuthorizationStatus() { return 0; }
  void GetAuthorizationStatus(const std::string&) {}
};

}  // namespace eh::platform
