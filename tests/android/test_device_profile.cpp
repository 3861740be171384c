// The vendor part of the device profile: what it reads, and the key each mistake names.
#include <gmock/gmock.h>

#include "platform/simulator/DeviceProfile.h"

namespace eh::platform {
namespace {

using ::testing::HasSubstr;

// Covers the forms a value can take in the vendor sections: an object or a plain flag for who is
// signed in, a name or a number for a result code, and null for a value that is absent.
TEST(DeviceProfileVendors, ReadsGoogleHuaweiAndTheCallbackThread) {
  const DeviceProfile p = ParseDeviceProfile(R"({
    "google": {"signedIn": {"id": "g-1", "idToken": null}, "silentSignIn": "later", "signInScreen": "cancel"},
    "huawei": {"signedIn": true, "account": {"openId": "o-1"}, "signInScreen": "cancel",
               "products": [{"id": "a", "price": "1", "currency": "EUR"}],
               "ownedPurchases": [{"data": "d", "signature": "s"}],
               "store": {"ready": "regionNotServed", "consume": 60052, "purchaseScreen": "noResolution"}},
    "vendorCallbacks": "ui"
  })");
  // A fatal check, because the next lines read through this optional value.
  ASSERT_TRUE(p.google.signedIn);
  EXPECT_EQ(p.google.signedIn->id, "g-1");
  EXPECT_FALSE(p.google.signedIn->idToken);
  EXPECT_EQ(p.google.silentSignIn, "later");
  // For Google, "cancel" reads as no account to sign in with. For Huawei the same word clears a
  // flag of its own, signInScreenSignsIn.
  EXPECT_FALSE(p.google.signInScreen);
  EXPECT_TRUE(p.huawei.signedIn);
  EXPECT_EQ(p.huawei.openId, "o-1");
  EXPECT_EQ(p.huawei.displayName, "Huawei User");  // the default phone's, where not given
  EXPECT_FALSE(p.huawei.signInScreenSignsIn);
  ASSERT_EQ(p.huawei.products.size(), 1u);
  EXPECT_EQ(p.huawei.products[0].currency, "EUR");
  ASSERT_EQ(p.huawei.ownedPurchases.size(), 1u);
  // A named result is turned into its numeric code while parsing, whereas "consume" gives its
  // number directly.
  EXPECT_EQ(p.huawei.ready, kHuaweiRegionNotServed);
  EXPECT_EQ(p.huawei.consume, 60052);
  EXPECT_EQ(p.huawei.purchaseScreen, "noResolution");
  EXPECT_EQ(p.vendorCallbacks, "ui");

  // An empty profile is valid: nobody is signed in, Google's sign-in screen succeeds, the Huawei
  // store is ready with code 0, and callbacks come on the vendor's thread.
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
    // The key is matched with its quotes. It is the innermost key that has a name: "silentSignIn"
    // rather than "google", and for a bad list element the list, so a numeric price is reported
    // under "products".
    const char* key;
  };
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
    try {
      ParseDeviceProfile(c.json);
      // Reached only when the parser took the bad profile. It marks the test as failed without
      // ending the loop, so the remaining cases still run.
      ADD_FAILURE() << "accepted";
    } catch (const DeviceProfileError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.key));
    }
  }
}

}  // namespace
}  // namespace eh::platform
