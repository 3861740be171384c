// What the simulated phone answers: a device profile, read from JSON.
//
//   {
//     "apiLevel": 26,
//     "locale": "de_AT",
//     "package": {"name": "com.tolvern.emberwatch", "version": "1.4.2", "versionCode": 142,
//                 "label": "Emberwatch", "metaData": {"channel": "play"},
//                 "signatures": ["3082...hex of each certificate's bytes"]},
//     "installedPackages": ["com.android.chrome", "com.tolvern.emberwatch"],
//     "failInstalledPackageAt": -1,
//     "playServicesStatus": 0,
//     "pushToken": "token-1",
//     "tokenRefreshes": [{"at": 2.5, "token": "token-2"}],
//     "dialogPresses": [{"at": 4.0, "button": "positive"}],
//     "intentExtras": {"campaign": "spring"},
//     "resourceStrings": {"app_name": "Emberwatch"},
//     "screen": {"width": 1080, "height": 1920, "keyboardHeight": 0},
//     "firstNotificationId": 1,
//     "fail": ["PackageManager.getInstalledPackages"]
//   }
//
// Every key is optional; a missing one keeps the default phone's value (DeviceProfile{}).
// "metaData": null (or absent) is an application without meta-data; {} is meta-data
// without entries. "fail" names calls of the simulated classes ("Class.method") that
// throw. Times ("at") are seconds on the frame clock of the run.
//
// Thread: values; any thread.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace eh::platform {

struct DeviceProfile {
  struct TokenRefresh {
    double at = 0;
    std::string token;
  };
  struct DialogPress {
    double at = 0;
    bool positive = true;
  };

  int apiLevel = 26;
  std::string language = "en";
  std::string country = "US";
  std::string packageName = "com.tolvern.emberwatch";
  std::string versionName = "1.0";
  int versionCode = 1;
  std::string label = "Emberwatch";
  std::optional<std::map<std::string, std::string>> metaData;
  std::vector<std::string> signatures;  // hex
  std::vector<std::string> installedPackages = {"com.android.chrome", "com.google.android.gms",
                                                "com.tolvern.emberwatch"};
  int failInstalledPackageAt = -1;
  int playServicesStatus = 0;
  std::optional<std::string> pushToken;
  std::vector<TokenRefresh> tokenRefreshes;
  std::vector<DialogPress> dialogPresses;
  std::map<std::string, std::string> intentExtras;
  std::map<std::string, std::string> resourceStrings;
  int screenWidth = 1080;
  int screenHeight = 1920;
  int keyboardHeight = 0;
  int firstNotificationId = 1;
  std::vector<std::string> fail;
};

class DeviceProfileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// DeviceProfileError naming the key (or the JSON syntax error) when the text does not fit.
DeviceProfile ParseDeviceProfile(const std::string& json);
DeviceProfile LoadDeviceProfile(const std::filesystem::path& file);

}  // namespace eh::platform
