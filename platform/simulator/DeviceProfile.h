// What the simulated phone answers: a device profile, read from JSON. docs/device-profile.md
// lists every key with its type, range and default; an unknown key is an error naming the
// nearest known one, and integers are checked for type and range.
//
//   {
//     "apiLevel": 26,
//     "device": {"name": "Anna's phone & tablet", "model": "Pixel 7", "manufacturer": "Google"},
//     "locale": "de_AT",
//     "package": {"name": "com.tolvern.emberwatch", "version": "1.4.2", "versionCode": 142,
//                 "label": "Emberwatch", "metaData": {"channel": "play"},
//                 "signatures": ["3082...hex of each certificate's bytes"]},
//     "installedPackages": ["com.android.chrome", "com.tolvern.emberwatch"],
//     "failInstalledPackageAt": -1,
//     "playServicesStatus": 0,
//     "pushToken": "token-1",
//     "tokenRefreshes": [{"at": 2.5, "token": "token-2"}],
//     "dialogPresses": [{"at": 4.0, "button": "positive"}, {"at": 6.0, "button": "back"}],
//     "intentExtras": {"campaign": "spring"},
//     "resourceStrings": {"app_name": "Emberwatch"},
//     "screen": {"width": 1080, "height": 1920, "keyboardHeight": 0},
//     "firstNotificationId": 1,
//     "clockRate": 1,
//     "fail": ["PackageManager.getInstalledPackages"],
//     "google": {"signedIn": {"id": "g-1", "idToken": "gt-1"}, "silentSignIn": "now",
//                "signInScreen": {"id": "g-1", "idToken": "gt-1"}},
//     "huawei": {"signedIn": true,
//                "account": {"openId": "hw-1", "displayName": "Ember", "idToken": "ht-1",
//                            "accessToken": "ha-1", "authorizationCode": "hc-1"},
//                "signInScreen": "signIn",
//                "products": [{"id": "gems_100", "price": "0.99", "currency": "EUR"}],
//                "ownedPurchases": [{"data": "{...}", "signature": "..."}],
//                "store": {"ready": "ready", "consume": "success", "purchaseScreen": "success"}},
//     "vendorCallbacks": "vendor",
//     "ads": {"rewardedVideo": "afterDelay", "availableAfter": 1.0},
//     "support": {"applicationId": "emberwatch", "helpDeskUrl": "https://help.example"}
//   }
//
// "device" is what the phone says of itself: its owner's name for it (what the account
// service receives as the device; default: the computer's host name), Build.MODEL and
// Build.MANUFACTURER.
// A "dialogPresses" entry presses the open dialog's "positive" or "negative" button, or
// gives it the back key ("back") or a touch outside it ("outside"): as on the platform, a
// dialog is cancelable by both unless it was made not cancelable, and a cancel closes it
// without calling a button's listener.
// Notifications: the phone has its own clock, real time times "clockRate" (3600: an hour a
// second), and shows each scheduled notification when its time comes on it ("[device]
// notification N shown: title - text"), in the foreground too, as the platform does;
// cancelled ones never show. From API level 26 a notification shows only on a channel
// the app created (the host creates its "default" channel once); one sent to another
// channel is dropped with the platform's warning, and a channel of importance 0 shows
// nothing. The companion plugin's notifications (API level 25 and below) need no channel.
// The store's lists as Java lists: the activity answers simulatedProductInfoList() (the
// profile's products as the store's product-info objects), simulatedOwnedPurchaseData()
// and simulatedOwnedPurchaseSignatures(), so scripts can hand real lists to the host's
// list conversions (JniHelper.JavaObjectCallFunc(AndroidHelper.GetCurrentActivity(), ...)).
// Every key is optional; a missing one keeps the default phone's value (DeviceProfile{}).
// "metaData": null (or absent) is an application without meta-data; {} is meta-data
// without entries. "fail" names calls of the simulated classes ("Class.method") that
// throw. Times ("at") are seconds on the frame clock of the run. "ads" and "support" set up
// the simulated ad and support SDKs; they are kept here as JSON text for the SDK layer to
// read (sdk/SimulatedAdSdk.h, sdk/SimulatedSupportSdk.h).
//
// Vendor services: "google"."signedIn" is the account already signed in on the phone (null:
// none); "silentSignIn" says how a silent sign-in answers: "now" (done at once), "later"
// (through its result callback) or "fail"; "signInScreen" is the account the user picks on
// the sign-in screen, or "cancel". An account's "idToken" reaches the host only when the
// sign-in asked for one. "huawei"."signedIn" says whether the account is signed in;
// "signInScreen" is "signIn" or "cancel"; the store's "ready" is "ready", "notSignedIn",
// "regionNotServed" or a status code; "consume" is "success" or a status code;
// "purchaseScreen" is "success", "cancel" or "noResolution" (no screen to start).
// As the real services do: the store is not ready (60050, not logged in) while no Huawei
// account is signed in, whatever "ready" says; a consumable the account owns and has not
// consumed cannot be bought again (the purchase request fails with 60051,
// ORDER_PRODUCT_OWNED) until it is consumed; a Google silent sign-in on a client that is
// not connected (after disconnect(), or when connect() failed) is refused: the call
// throws and no result arrives.
// "vendorCallbacks" is the thread vendor callbacks arrive on: "vendor" (a thread of the
// vendor's) or "ui" (the Android UI thread).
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
    std::string button = "positive";  // "positive", "negative", "back" or "outside"
  };

  struct GoogleAccount {
    std::string id;
    std::optional<std::string> idToken;
  };
  struct Product {
    std::string id, price, currency;
  };
  struct OwnedPurchase {
    std::string data, signature;
  };
  struct Google {
    std::optional<GoogleAccount> signedIn;
    std::string silentSignIn = "now";
    std::optional<GoogleAccount> signInScreen =
        GoogleAccount{"google-user-1", "google-id-token-1"};  // none: cancel
  };
  struct Huawei {
    bool signedIn = false;
    std::string openId = "huawei-open-id-1", displayName = "Huawei User",
                idToken = "huawei-id-token-1", accessToken = "huawei-access-token-1",
                authorizationCode = "huawei-auth-code-1";
    bool signInScreenSignsIn = true;
    std::vector<Product> products;
    std::vector<OwnedPurchase> ownedPurchases;
    int ready = 0;    // 0 ready, else the status code of the failure
    int consume = 0;  // 0 success, else the status code of the failure
    std::string purchaseScreen = "success";
  };

  int apiLevel = 26;
  std::optional<std::string> deviceName;  // none: the computer's host name
  std::string model = "Simulated Phone";
  std::string manufacturer = "Emberhost";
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
  double clockRate = 1;  // the phone's clock: seconds a second of real time
  std::vector<std::string> fail;
  Google google;
  Huawei huawei;
  std::string vendorCallbacks = "vendor";
  std::string ads;      // the "ads" object's JSON text, "" when absent
  std::string support;  // the "support" object's JSON text, "" when absent
};

// The store's status codes of the simulator (OrderStatusCode there).
inline constexpr int kHuaweiNotSignedIn = 60050;
inline constexpr int kHuaweiRegionNotServed = 60054;

class DeviceProfileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// DeviceProfileError naming the key (or the JSON syntax error) when the text does not fit.
DeviceProfile ParseDeviceProfile(const std::string& json);
DeviceProfile LoadDeviceProfile(const std::filesystem::path& file);

}  // namespace eh::platform
