// The vendor part of the device profile: what it reads, and the key each mistake names.
#include <gmock/gmock.h>

#include "platform/simulator/DeviceProfile.h"

namespace eh::platform {
namespace {

using ::testing::HasSubstr;

// Feeds JSON text to ParseDeviceProfile and checks both outcomes: accepted text fills a
// DeviceProfile, with the default phone's values where a key is absent, and wrong text throws
// DeviceProfileError. The tests for mistakes are tables that look for a part of the message, so
// wording around that part may change freely. No phone is started here, so the results depend on
// the text alone.
TEST(DeviceProfileVendors, ReadsGoogleHuaweiAndTheCallbackThread) {
  const DeviceProfile p = ParseDeviceProfile(R"({
    "google": {"signedIn": {"id": "g-1", "idToken": null}, "silentSignIn": "later", "signInScreen": "cancel"},
    "huawei": {"signedIn": true, "account": {"openId": "o-1"}, "signInScreen": "cancel",
               "products": [{"id": "a", "price": "1", "currency": "EUR"}],
               "ownedPurchases": [{"data": "d", "signature": "s"}],
               "store": {"ready": "regionNotServed", "consume": 60052, "purchaseScreen": "noResolution"}},
    "vendorCallbacks": "ui"
  })");
  // Must stop the test on failure, because the next lines dereference the optional.
  ASSERT_TRUE(p.google.signedIn);
  EXPECT_EQ(p.google.signedIn->id, "g-1");
  // A JSON null reads as an absent token, not as a mistake.
  EXPECT_FALSE(p.google.signedIn->idToken);
  EXPECT_EQ(p.google.silentSignIn, "later");
  // "cancel" leaves no account for the screen to sign in. Without the key, as the empty profile
  // below shows, there is one.
  EXPECT_FALSE(p.google.signInScreen);
  EXPECT_TRUE(p.huawei.signedIn);
  EXPECT_EQ(p.huawei.openId, "o-1");
  EXPECT_EQ(p.huawei.displayName, "Huawei User");  // the default phone's, where not given
  EXPECT_FALSE(p.huawei.signInScreenSignsIn);
  ASSERT_EQ(p.huawei.products.size(), 1u);
  EXPECT_EQ(p.huawei.products[0].currency, "EUR");
  ASSERT_EQ(p.huawei.ownedPurchases.size(), 1u);
  // The store's answers can be given by name or by number: this name becomes a constant, while
  // 60052 for consume is kept as it stands.
  EXPECT_EQ(p.huawei.ready, kHuaweiRegionNotServed);
  EXPECT_EQ(p.huawei.consume, 60052);
  EXPECT_EQ(p.huawei.purchaseScreen, "noResolution");
  EXPECT_EQ(p.vendorCallbacks, "ui");

  // An empty object describes the default phone: nobody is signed in, but Google's sign-in screen
  // would succeed.
  const DeviceProfile d = ParseDeviceProfile("{}");
  EXPECT_FALSE(d.google.signedIn);
  EXPECT_TRUE(d.google.signInScreen);
  EXPECT_FALSE(d.huawei.signedIn);
  EXPECT_EQ(d.huawei.ready, 0);
  EXPECT_EQ(d.vendorCallbacks, "vendor");
}

TEST(DeviceProfileVendors, MistakesNameTheirKey) {
  struct Case {
    const char* json;
    // Includes the quotation marks, so a message that merely contains the word does not pass.
    const char* key;
  };
  // A mistake inside a list entry is reported under the list's key: the numeric price names
  // "products", and the purchase without a signature names "ownedPurchases". Allowed words belong
  // to their key, so "later" suits silentSignIn but not purchaseScreen.
  const Case cases[] = {
      {R"({"google": []})", "\"google\""},
      {R"({"google": {"silentSignIn": "soon"}})", "\"silentSignIn\""},
      {R"({"google": {"signInScreen": {"idToken": "t"}}})", "\"signInScreen\""},
      {R"({"huawei": {"products": [{"id": "a", "price": 1, "currency": "EUR"}]}})", "\"products\""},
      {R"({"huawei": {"ownedPurchases": [{"data": "d"}]}})", "\"ownedPurchases\""},
      {R"({"huawei": {"store": {"ready": "maybe"}}})", "\"ready\""},
      {R"({"huawei": {"store": {"purchaseScreen": "later"}}})", "\"purchaseScreen\""},
      {R"({"huawei": {"signInScreen": true}})", "\"signInScreen\""},
      {R"({"vendorCallbacks": "io"})", "\"vendorCallbacks\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    // Caught by hand because EXPECT_THROW would check the type but not the message. ADD_FAILURE
    // marks accepted text as an error and lets the remaining cases run.
    try {
      ParseDeviceProfile(c.json);
      ADD_FAILURE() << "accepted";
    } catch (const DeviceProfileError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.key));
    }
  }
}

// A misspelt key is refused with the nearest known key, at every level, and integers are
// checked for their type and range instead of being cut or wrapped.
TEST(DeviceProfileKeys, UnknownKeysAndIntegersOutOfRangeAreRefusedByName) {
  struct Case {
    const char* json;
    const char* message;
  };
  // Unknown keys inside a section are reported with the section's name, range mistakes with the
  // key alone. The large numbers sit where a conversion would go wrong: -2147483649 is one below
  // the 32-bit minimum, and 18446744073709551615 would turn into -1 as a signed 64-bit value. The
  // upper limit of keyboardHeight is the screen's own height, so 900 on a screen of 800 is refused
  // with "from 0 to 800".
  const Case cases[] = {
      {R"({"locael": "de_AT"})", R"(unknown key "locael": did you mean "locale"?)"},
      {R"({"package": {"verison": "1.0"}})",
       R"(unknown key "verison" in "package": did you mean "version"?)"},
      {R"({"screen": {"widht": 100}})",
       R"(unknown key "widht" in "screen": did you mean "width"?)"},
      {R"({"huawei": {"store": {"redy": "ready"}}})",
       R"(unknown key "redy" in "store": did you mean "ready"?)"},
      {R"({"google": {"signedIn": {"id": "g", "token": "t"}}})",
       R"(unknown key "token" in "signedIn")"},
      {R"({"dialogPresses": [{"at": 1, "button": "back", "when": 2}]})",
       R"(unknown key "when" in "dialogPresses")"},
      {R"({"somethingElse": 1})", R"(unknown key "somethingElse")"},
      {R"({"apiLevel": 30.5})", R"("apiLevel" must be an integer from 1 to 99)"},
      {R"({"apiLevel": "30"})", R"("apiLevel" must be an integer from 1 to 99)"},
      {R"({"apiLevel": 0})", R"("apiLevel" must be an integer from 1 to 99)"},
      {R"({"playServicesStatus": -2147483649})",
       R"("playServicesStatus" must be an integer from -2147483648)"},
      {R"({"firstNotificationId": 9223372036854775807})",
       R"("firstNotificationId" must be an integer from 0)"},
      {R"({"firstNotificationId": 18446744073709551615})",
       R"("firstNotificationId" must be an integer from 0)"},
      {R"({"screen": {"width": -1}})", R"("width" must be an integer from 1 to 16384)"},
      {R"({"screen": {"height": 800, "keyboardHeight": 900}})",
       R"("keyboardHeight" must be an integer from 0 to 800)"},
      {R"({"package": {"versionCode": -5}})", R"("versionCode" must be an integer from 0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    try {
      ParseDeviceProfile(c.json);
      ADD_FAILURE() << "accepted";
    } catch (const DeviceProfileError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message));
    }
  }
  // The limits themselves are accepted.
  const DeviceProfile p = ParseDeviceProfile(
      R"({"apiLevel": 99, "playServicesStatus": -2147483648, "screen": {"width": 16384, "height": 1, "keyboardHeight": 1}})");
  // The accepted text also has a keyboard as high as the screen, 1 and 1, so that limit is
  // inclusive too.
  EXPECT_EQ(p.apiLevel, 99);
  EXPECT_EQ(p.playServicesStatus, INT32_MIN);
  EXPECT_EQ(p.screenWidth, 16384);
}

}  // namespace
}  // namespace eh::platform
