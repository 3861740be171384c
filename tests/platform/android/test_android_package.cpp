// AndroidHelper's device and package services against device profiles.
#include <gmock/gmock.h>

#include <openssl/sha.h>

#include "platform/NativeHelper.h"
#include "platform/iOSHelper.h"
#include "tests/platform/android/AndroidFixture.h"

namespace eh::platform::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Describes phones as DeviceProfile values, starts them with SetUpPhone, and compares what
// AndroidHelper and NativeHelper return, throw and log with what the profile put in. The debug
// flag and the cached signature live as long as the process, so SetUpPhone stands for a fresh
// process, while DeviceSimulator::Start(profile, false) changes the phone under the running one.
// Several tests call isDebug and then clear the log before the call they examine, so that lines
// from the package scan are not counted. Work handed to the UI thread or the game thread shows its
// effect only after DrainUiThread or Step.
TEST_F(AndroidTest, TheQaFlagComesFromOnePackageScanPerProcess) {
  struct Case {
    const char* name;
    std::vector<std::string> installed;
    std::vector<std::string> fail;
    // Index of the installed package at which reading the list breaks, or -1 for no break. With 1,
    // entry 0 is still read.
    int failAt;
    bool debug;
    // What GetAllInstallPackage returns: lower-case names in the order of the installed list, up
    // to the point of failure.
    std::vector<std::string> names;
    const char* logged;  // the failure log line's start, or "" for none
  };
  // The companion must match as a whole name once lowered: a package ending in ".qa" does not set
  // the flag. A scan that fails leaves the flag false even though the companion is installed.
  const Case cases[] = {
      {"QA companion listed in upper case",
       {"Com.Android.Chrome", "COM.TOLVERN.EMBERWATCH.QADEBUG"},
       {},
       -1,
       true,
       {"com.android.chrome", "com.tolvern.emberwatch.qadebug"},
       ""},
      {"no QA companion",
       {"com.tolvern.emberwatch", "com.tolvern.emberwatch.qa"},
       {},
       -1,
       false,
       {"com.tolvern.emberwatch", "com.tolvern.emberwatch.qa"},
       ""},
      {"failing package scan",
       {"com.tolvern.emberwatch.qadebug"},
       {"PackageManager.getInstalledPackages"},
       -1,
       false,
       {},
       "Exception:java.lang.RuntimeException: simulated failure of "
       "PackageManager.getInstalledPackages"},
      {"scan breaking after the first entry",
       {"a.b", "com.tolvern.emberwatch.qadebug"},
       {},
       1,
       false,
       {"a.b"},
       "Exception:java.lang.IllegalStateException: package service died at entry 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceProfile p;
    p.installedPackages = c.installed;
    p.fail = c.fail;
    p.failInstalledPackageAt = c.failAt;
    SetUpPhone(p);
    // Drops whatever starting the phone logged, so the counts below cover the scan alone.
    log_->Clear();
    EXPECT_EQ(NativeHelper::isDebug(), c.debug);  // the first use runs the scan
    if (*c.logged) {
      ASSERT_EQ(log_->Texts().size(), 1u);
      EXPECT_THAT(log_->Texts()[0], StartsWith(c.logged));
      EXPECT_THAT(log_->Texts()[0], HasSubstr("\n\tat "));  // the stack, as Java prints it
    } else {
      EXPECT_THAT(log_->Texts(), IsEmpty());
    }
    EXPECT_EQ(AndroidHelper::GetAllInstallPackage(), c.names);
    // Installing the companion later changes nothing for this process.
    DeviceSimulator::Start(
        [&] {
          // In the "no QA companion" case a second scan would now find the companion and give
          // true, so the false below shows that the first answer was kept. The failures are
          // cleared because a second scan that failed again would also give false and prove
          // nothing.
          DeviceProfile q = p;
          q.installedPackages.push_back("com.tolvern.emberwatch.qadebug");
          q.fail.clear();
          return q;
        }(),
        false);
    EXPECT_EQ(AndroidHelper::isDebug(), c.debug);
  }
}

TEST_F(AndroidTest, TheProfileSetsTheDevicesModelAndManufacturer) {
  // The class handle is taken once and read again after each SetUpPhone, so its static fields have
  // to follow the phone that is running now.
  java::JavaObject build = java::JavaObject::Class("android.os.Build");
  EXPECT_EQ(build.GetStaticString("MODEL"), "Simulated Phone");
  EXPECT_EQ(build.GetStaticString("MANUFACTURER"), "Emberhost");
  SetUpPhone(
      ParseDeviceProfile(R"({"device": {"model": "Pixel 7", "manufacturer": "Google & Co"}})"));
  EXPECT_EQ(build.GetStaticString("MODEL"), "Pixel 7");
  EXPECT_EQ(build.GetStaticString("MANUFACTURER"), "Google & Co");
  SetUpPhone(DeviceProfile{});  // a new phone starts from the defaults again
  EXPECT_EQ(build.GetStaticString("MODEL"), "Simulated Phone");
}

// Four exact keys (id, version, versionCode, name) are answered from the package itself; other
// keys are looked up in the meta-data, where a missing entry gives null without a log line.
TEST_F(AndroidTest, PackageValuesByKeyWithAndWithoutMetaData) {
  struct Case {
    const char* name;
    // Null means a package without meta-data, which differs from an empty map: the lookup then
    // hits a null handle, and that exception is logged before null is returned.
    std::optional<std::map<std::string, std::string>> meta;
    std::string key;
    std::optional<std::string> value;
    bool logged;
  };
  // The "version" entry collides with a fixed key on purpose: the expected answer is 1.4.2, not
  // meta-version.
  const std::map<std::string, std::string> meta = {{"channel", "play"},
                                                   {"version", "meta-version"}};
  const Case cases[] = {
      {"id", meta, "id", "com.tolvern.emberwatch", false},
      {"version", meta, "version", "1.4.2", false},
      {"versionCode as decimal text", meta, "versionCode", "142", false},
      {"name is the label", meta, "name", "Emberwatch QA", false},
      {"a meta-data entry", meta, "channel", "play", false},
      {"a fixed key differing in case is a meta-data key", meta, "Version", std::nullopt, false},
      {"another case variant", meta, "ID", std::nullopt, false},
      {"meta-data without that entry", std::map<std::string, std::string>{}, "channel",
       std::nullopt, false},
      {"no meta-data at all: failure line and null", std::nullopt, "channel", std::nullopt, true},
      {"the fixed keys need no meta-data", std::nullopt, "versionCode", "142", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceProfile p;
    p.versionName = "1.4.2";
    p.versionCode = 142;
    p.label = "Emberwatch QA";
    p.metaData = c.meta;
    SetUpPhone(p);
    // Runs the package scan now, so nothing it logs can land after the Clear below.
    AndroidHelper::isDebug();
    log_->Clear();
    EXPECT_EQ(AndroidHelper::GetPackageValue(c.key), c.value);
    if (c.logged) {
      ASSERT_EQ(log_->Texts().size(), 1u);
      EXPECT_THAT(log_->Texts()[0], StartsWith("Exception:"));
      EXPECT_THAT(log_->Texts()[0], HasSubstr("null handle"));
    } else {
      EXPECT_THAT(log_->Texts(), IsEmpty());
    }
  }
  // The profiles above never set a package id, so this is the default one.
  EXPECT_EQ(AndroidHelper::GetBundleId(), "com.tolvern.emberwatch");
  EXPECT_EQ(NativeHelper::GetBundleId(), "com.tolvern.emberwatch");
}

// Hashes the bytes that the hex text stands for, not its characters: "0a0b" is hashed as the two
// bytes 0x0a and 0x0b. The text needs an even number of digits, since a lone last digit would
// become a byte of its own.
std::string Sha1Hex(const std::string& hex) {
  std::vector<unsigned char> bytes;
  for (size_t i = 0; i < hex.size(); i += 2)
    bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  unsigned char d[SHA_DIGEST_LENGTH];
  SHA1(bytes.data(), bytes.size(), d);
  // Forty digits and the terminating zero.
  char out[41];
  // Each call writes two digits and a terminator, which the next call overwrites. The last one
  // starts at 38 and puts its terminator in out[40], the final element.
  for (int i = 0; i < 20; ++i) std::snprintf(out + 2 * i, 3, "%02x", d[i]);
  return out;
}

TEST_F(AndroidTest, TheSignatureFingerprintIsTheSha1OfTheFirstCertificateOnly) {
  struct Case {
    const char* name;
    std::vector<std::string> certs;
    std::optional<std::string> fingerprint;
  };
  const Case cases[] = {
      {"one certificate", {"3082010a0000"}, Sha1Hex("3082010a0000")},
      {"several: only the first counts", {"00010203", "ffeeddcc"}, Sha1Hex("00010203")},
      {"unsigned", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceProfile p;
    p.signatures = c.certs;
    SetUpPhone(p);
    const auto got = AndroidHelper::GetPackageSignatures();
    EXPECT_EQ(got, c.fingerprint);
    if (got) {
      // Fixes the format separately from the value: lower-case digits with no separators.
      EXPECT_THAT(*got, ::testing::MatchesRegex("[0-9a-f]{40}"));
    }
  }
  // A null result is not cached; a non-null one is, for the process.
  DeviceProfile p;
  // The default profile has no certificates, so the first answer in this process is null.
  SetUpPhone(p);
  EXPECT_EQ(AndroidHelper::PackageSignatures(), std::nullopt);
  p.signatures = {"0a0b"};
  // Passing false keeps what the helper has cached. The null was not kept, so the new certificate
  // is seen; the later change to 0c0d is not, because a value is held by then.
  DeviceSimulator::Start(p, false);
  EXPECT_EQ(AndroidHelper::PackageSignatures(), Sha1Hex("0a0b"));
  p.signatures = {"0c0d"};
  DeviceSimulator::Start(p, false);
  EXPECT_EQ(AndroidHelper::PackageSignatures(), Sha1Hex("0a0b"));
  // The package name's failure reaches the caller.
  p.fail = {"Activity.getPackageName"};
  SetUpPhone(p);
  // Unlike GetPackageValue, which logs a failure and returns null, this call lets the Java
  // exception through, so callers must be ready for it.
  EXPECT_THROW(AndroidHelper::GetPackageName(), java::JavaException);
}

TEST_F(AndroidTest, PlayServicesAreAvailableOnlyForCodeZeroAndTheCodeIsLogged) {
  struct Case {
    int code;
    bool available;
  };
  for (const Case& c :
       {Case{0, true}, Case{1, false}, Case{2, false}, Case{3, false}, Case{18, false}}) {
    SCOPED_TRACE(c.code);
    DeviceProfile p;
    p.playServicesStatus = c.code;
    SetUpPhone(p);
    AndroidHelper::isDebug();
    log_->Clear();
    EXPECT_EQ(NativeHelper::GooglePlayAvailability(), c.available);
    // The list is matched in full, so the code is logged exactly once, whether or not the services
    // are available.
    EXPECT_THAT(log_->Texts(),
                ElementsAre("isGooglePlayServicesAvailable : " + std::to_string(c.code)));
  }
  DeviceProfile p;
  p.fail = {"GoogleApiAvailability.isGooglePlayServicesAvailable"};
  SetUpPhone(p);
  AndroidHelper::isDebug();
  log_->Clear();
  // A failing query counts as not available. The exception line is then the only one, because
  // there is no code to report.
  EXPECT_FALSE(AndroidHelper::GooglePlayAvailability());
  ASSERT_EQ(log_->Texts().size(), 1u);
  EXPECT_THAT(log_->Texts()[0],
              StartsWith("Exception:java.lang.RuntimeException: simulated failure"));
}

TEST_F(AndroidTest, SilentNullsForExtrasResourcesAndTheObbFolder) {
  DeviceProfile p;
  p.intentExtras = {{"campaign", "spring"}};
  p.resourceStrings = {{"app_name", "Emberwatch"}, {"greeting", "Hallo"}};
  p.language = "de";
  p.country = "AT";
  SetUpPhone(p);
  AndroidHelper::isDebug();
  log_->Clear();
  EXPECT_EQ(AndroidHelper::GetStringExtra("campaign"), "spring");
  EXPECT_EQ(AndroidHelper::GetStringExtra("missing"), std::nullopt);
  EXPECT_EQ(AndroidHelper::GetResourceString("greeting"), "Hallo");
  EXPECT_EQ(AndroidHelper::GetResourceString("missing"), std::nullopt);  // id 0, getString fails
  EXPECT_EQ(AndroidHelper::GetObbDir(), "/storage/emulated/0/Android/obb/com.tolvern.emberwatch");
  EXPECT_EQ(NativeHelper::GetSystemCountry(), "AT");
  EXPECT_THAT(log_->Texts(), IsEmpty());

  // The campaign extra is still in the profile, so the null below comes from the failing getIntent
  // and not from a missing entry.
  p.fail = {"Activity.getIntent", "Activity.getObbDir"};
  SetUpPhone(p);
  AndroidHelper::isDebug();
  log_->Clear();
  EXPECT_EQ(AndroidHelper::GetStringExtra("campaign"), std::nullopt);
  EXPECT_EQ(AndroidHelper::GetObbDir(), std::nullopt);
  EXPECT_THAT(log_->Texts(), IsEmpty());
}

// The height is what remains of the screen below the visible frame: with a screen of 2400 and a
// keyboard of 640 the frame is 1760 high, and 2400 - 1760 = 640.
TEST_F(AndroidTest, KeyboardHeightIsTheScreenOutsideTheVisibleFrame) {
  for (int kb : {0, 640}) {
    SCOPED_TRACE(kb);
    DeviceProfile p;
    p.screenHeight = 2400;
    p.keyboardHeight = kb;
    SetUpPhone(p);
    EXPECT_FLOAT_EQ(AndroidHelper::GetKeyboardHeight(), static_cast<float>(kb));
  }
  DeviceProfile p;
  p.fail = {"View.getWindowVisibleDisplayFrame"};
  SetUpPhone(p);
  // A failure is thrown to the caller instead of being reported as height 0, which would look like
  // a closed keyboard.
  EXPECT_THROW(AndroidHelper::GetKeyboardHeight(), java::JavaException);
}

TEST_F(AndroidTest, ClipboardAndStorePageWorkOnTheUiThread) {
  AndroidHelper::CopyTextToClipboard("RESTORE-123");
  AndroidHelper::OpenGooglePlayStore();
  // Both calls above only queue their work, so the clipboard and the records may be read only
  // after the UI thread has finished it.
  DeviceSimulator::DrainUiThread();
  EXPECT_EQ(DeviceSimulator::ClipboardText(), "RESTORE-123");
  EXPECT_THAT(DeviceSimulator::Records(),
              ElementsAre("clipboard: RESTORE-123",
                          "store page opened: "
                          "https://play.google.com/store/apps/details?id=com.tolvern.emberwatch"));
  // The first line is logged by the call and the second belongs to the work on the UI thread. The
  // trailing space is part of the text.
  EXPECT_THAT(log_->Texts(engine::LogLevel::Error),
              ElementsAre("OpenGooglePlayStore", "OpenGooglePlayStore - runOnUiThread "));

  // Failures: the clipboard's vanish, the store page's are logged on the UI thread.
  DeviceProfile p;
  p.fail = {"ClipboardManager.setPrimaryClip", "Activity.startActivity"};
  SetUpPhone(p);
  log_->Clear();
  AndroidHelper::CopyTextToClipboard("lost");
  AndroidHelper::OpenGooglePlayStore();
  DeviceSimulator::DrainUiThread();
  EXPECT_THAT(DeviceSimulator::Records(), IsEmpty());
  auto errors = log_->Texts(engine::LogLevel::Error);
  // Two lines are the usual ones and the third is the store page's failure. A logged clipboard
  // failure would have made it four.
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_THAT(errors[2], StartsWith("OpenGooglePlayStore : java.lang.RuntimeException: simulated "
                                    "failure of Activity.startActivity"));
}

TEST_F(AndroidTest, TwoActivityHandlesAreDistinctButOneActivity) {
  java::JavaObject a = AndroidHelper::GetCurrentActivity();
  java::JavaObject b = AndroidHelper::GetCurrentActivity();
  // Each call returns its own handle, so comparing raw handles says nothing about identity;
  // SameObject compares the Java objects behind them.
  EXPECT_NE(a.get(), b.get());
  EXPECT_TRUE(a.SameObject(b));
  EXPECT_EQ(a.ClassName(), "org.emberhost.player.EmberPlayerActivity");
}

TEST_F(AndroidTest, TheFacadeOnThisTargetAndTheNeutralIosSide) {
  EXPECT_TRUE(NativeHelper::isAndroid());
  EXPECT_FALSE(NativeHelper::isIOS());
  EXPECT_FALSE(NativeHelper::isStandalone());
  EXPECT_EQ(NativeHelper::GetPlatform(), "Android");
  EXPECT_TRUE(NativeHelper::IsSimulateMode());           // not the editor
  EXPECT_EQ(NativeHelper::SystemLanguage(), "Unknown");  // this engine was given no device info
  EXPECT_FALSE(iOSHelper::isDebug());
  EXPECT_EQ(iOSHelper::CanOpenURL("emberwatchqadebug://"), 0);
  EXPECT_EQ(iOSHelper::GetBundleId(), std::nullopt);
  EXPECT_EQ(iOSHelper::GetCountryCode(), std::nullopt);
  EXPECT_EQ(ATTAuth::GetAppTrackingAuthorizationStatus(), 0);
  // Shared by both registrations below: on this target neither handler is called during the
  // registration.
  bool called = false;
  ATTAuth::RequestTrackingAuthorizationWithCompletionHandler([&](int) { called = true; });
  iOSHelper::InitRemoteNotification([&](const std::string&) { called = true; });
  EXPECT_FALSE(called);
}

TEST_F(AndroidTest, RunOnGameThreadAlwaysQueuesWithTheValuesOfTheCall) {
  std::vector<std::string> ran;
  // Invoking an empty std::function would throw std::bad_function_call, so it has to be dropped
  // instead of being queued.
  NativeHelper::RunOnGameThread(std::function<void()>());  // nothing, and no failure
  std::string text = "first";
  int n = 1;
  // The arguments are copied when the call is made. Both variables change before the frame runs,
  // yet the result is "first" + "1" + "y".
  NativeHelper::RunOnGameThread(
      std::function<void(std::string, int, bool)>([&](std::string s, int i, bool b) {
        ran.push_back(s + std::to_string(i) + (b ? "y" : "n"));
      }),
      text, n, true);
  text = "changed";
  n = 2;
  EXPECT_THAT(ran, IsEmpty());  // never inside the call, even on the frame loop
  Step();
  EXPECT_THAT(ran, ElementsAre("first1y"));
}

// The SDK sections are passed on as JSON text for the SDK layer to read; their shape is
// checked there, only their kind here.
TEST(DeviceProfileTest, TheSdkSectionsAreKeptAsJsonText) {
  const DeviceProfile p = ParseDeviceProfile(
      R"({"ads": {"rewardedVideo": "never"}, "support": {"locale": "de"}, "package": {"metaData": {"ad_app_key": "0a1b2c3d4"}}})");
  // The section is written out again from the parsed value, so the space after the colon in the
  // input is gone.
  EXPECT_EQ(p.ads, R"({"rewardedVideo":"never"})");
  EXPECT_EQ(p.support, R"({"locale":"de"})");
  EXPECT_EQ(p.metaData->at("ad_app_key"), "0a1b2c3d4");
  EXPECT_EQ(ParseDeviceProfile("{}").ads, "");
  // Each section must be a JSON object; an array or a string is refused while the profile is
  // parsed.
  for (const char* bad : {R"({"ads": []})", R"({"support": "x"})"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(ParseDeviceProfile(bad), DeviceProfileError);
  }
}

}  // namespace
}  // namespace eh::platform::testing
