// Huawei account sign-in: the call chains, the request code 1002, and what reaches the
// scripts through onLoginMessage (on a later frame).
#include "tests/sdk/HuaweiFixture.h"

namespace eh::sdk::testing {
namespace {

using nlohmann::json;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

// Scripts call the sign-in methods on a simulated phone, and the tests compare both ends: the Java
// calls the device recorded, in order, and the JSON messages the script callback received. An
// answer has to be delivered on the device side first and then needs an engine frame before the
// script sees it; Settle covers that wait where the steps between are not of interest. The table
// tests set up a phone for each case, and their exact comparisons rely on records and messages
// starting empty there.
TEST_F(HuaweiTest, ScriptsReachTheComponentByNameWithItsConstants) {
  Run(R"(
    codes = HuaWeiSDKHelper.REQUEST_SIGN_IN_LOGIN .. "," .. HuaWeiSDKHelper.REQ_CODE_BUY
    same = hwObject:GetComponent("HuaWeiSDKHelper") == hw
  )");
  EXPECT_EQ(Global<std::string>("codes"), "1002,4002");
  EXPECT_TRUE(Global<bool>("same"));
}

TEST_F(HuaweiTest, InitAndTheAccountParametersAreTheirCallChains) {
  Run("HuaWeiSDKHelper.Init()  params = HuaWeiSDKHelper.GetmAuthParam():ClassName()");
  EXPECT_EQ(Global<std::string>("params"),
            "com.huawei.hms.support.hwid.request.HuaweiIdAuthParams");
  // The whole record is compared, so an extra or reordered call fails. The setters come before
  // createParams, which builds the parameters from what has been set by then.
  EXPECT_THAT(
      DeviceSimulator::Records(),
      ElementsAre("JosApps.getJosAppsClient(EmberPlayerActivity, null)", "JosAppsClient.init",
                  "HuaweiIdAuthParamsHelper(DEFAULT_AUTH_REQUEST_PARAM)",
                  "HuaweiIdAuthParamsHelper.setIdToken", "HuaweiIdAuthParamsHelper.setAccessToken",
                  "HuaweiIdAuthParamsHelper.createParams"));
}

TEST_F(HuaweiTest, BothSignInsStartTheScreenWith1002AndTheScreenAnswersThroughLoginMessage) {
  struct Case {
    const char* name;
    const char* call;
    bool screenSignsIn;
    // Compared as a full list, so a setter that belongs to the other kind of sign-in would fail
    // the case.
    std::vector<std::string> chain;  // the parameter calls, in order
    json want;
  };
  const std::vector<std::string> tokens = {
      "HuaweiIdAuthParamsHelper(DEFAULT_AUTH_REQUEST_PARAM)", "HuaweiIdAuthParamsHelper.setIdToken",
      "HuaweiIdAuthParamsHelper.setAccessToken", "HuaweiIdAuthParamsHelper.createParams"};
  const std::vector<std::string> code = {"HuaweiIdAuthParamsHelper(DEFAULT_AUTH_REQUEST_PARAM)",
                                         "HuaweiIdAuthParamsHelper.setAuthorizationCode",
                                         "HuaweiIdAuthParamsHelper.createParams"};
  // A null in the wanted JSON means the key is present with a null value, not left out. A
  // cancelled sign-in is different: its message has just the kind and the status code.
  const Case cases[] = {
      {"Login signs in with tokens",
       "hw:Login()",
       true,
       tokens,
       {{"kind", "signIn"},
        {"statusCode", 0},
        {"openId", "hw-1"},
        {"displayName", "Ember"},
        {"idToken", "it-1"},
        {"accessToken", "at-1"},
        {"authorizationCode", nullptr}}},
      {"LoginWithCode signs in with a code",
       "hw:LoginWithCode()",
       true,
       code,
       {{"kind", "signIn"},
        {"statusCode", 0},
        {"openId", "hw-1"},
        {"displayName", "Ember"},
        {"idToken", nullptr},
        {"accessToken", nullptr},
        {"authorizationCode", "ac-1"}}},
      {"the user cancels", "hw:Login()", false, tokens, {{"kind", "signIn"}, {"statusCode", 2012}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceProfile p;
    // The account holds both tokens and the code in each case, so a null in the message comes from
    // what was requested, not from missing account data. The values all differ, so swapped fields
    // would show.
    p.huawei.openId = "hw-1";
    p.huawei.displayName = "Ember";
    p.huawei.idToken = "it-1";
    p.huawei.accessToken = "at-1";
    p.huawei.authorizationCode = "ac-1";
    p.huawei.signInScreenSignsIn = c.screenSignsIn;
    SetUpPhone(p);
    Run(c.call);
    EXPECT_THAT(RecordsWith("HuaweiIdAuthParamsHelper"), ::testing::ElementsAreArray(c.chain));
    EXPECT_THAT(RecordsWith("for result"),
                ElementsAre("activity started for result 1002: com.huawei.hms.account.SIGN_IN"));
    // This delivers the screen's answer on the device side. The message still waits for the
    // engine, which is why the list is empty until Step.
    DeviceSimulator::DrainVendor();
    EXPECT_THAT(Texts("logins"), IsEmpty());  // not before a frame
    Step();
    EXPECT_THAT(Messages("logins"), ElementsAre(c.want));
    // The access token goes to the script but must not appear in a log line.
    for (const auto& line : log_->Texts()) EXPECT_THAT(line, Not(::testing::HasSubstr("at-1")));
  }
}

TEST_F(HuaweiTest, SilentSignInsRegisterTheirOwnListenerPairsAndReportTheirOutcome) {
  struct Case {
    const char* name;
    bool signedIn;
    std::string vendorThread;
    json want;
  };
  // The open id and name are the profile's defaults, as the test sets neither. The tokens and the
  // code are null because the silent chain asks for none of them: it goes straight from the helper
  // to createParams.
  const Case cases[] = {
      {"signed in, answered on a vendor thread",
       true,
       "vendor",
       {{"kind", "silentSignIn"},
        {"statusCode", 0},
        {"openId", "huawei-open-id-1"},
        {"displayName", "Huawei User"},
        {"idToken", nullptr},
        {"accessToken", nullptr},
        {"authorizationCode", nullptr}}},
      {"signed in, answered on the UI thread",
       true,
       "ui",
       {{"kind", "silentSignIn"},
        {"statusCode", 0},
        {"openId", "huawei-open-id-1"},
        {"displayName", "Huawei User"},
        {"idToken", nullptr},
        {"accessToken", nullptr},
        {"authorizationCode", nullptr}}},
      {"no account signed in", false, "vendor", {{"kind", "silentSignIn"}, {"statusCode", 2002}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceProfile p;
    p.huawei.signedIn = c.signedIn;
    p.vendorCallbacks = c.vendorThread;
    SetUpPhone(p);
    // The second call starts before the first is answered. Each must have its own task and
    // listeners; with a shared pair the number of messages would no longer match the number of
    // calls.
    Run("hw:SilentLogin() hw:SilentLogin()");
    EXPECT_THAT(RecordsWith("Listener"), ElementsAre("Task(silentSignIn).addOnSuccessListener",
                                                     "Task(silentSignIn).addOnFailureListener",
                                                     "Task(silentSignIn).addOnSuccessListener",
                                                     "Task(silentSignIn).addOnFailureListener"));
    EXPECT_THAT(RecordsWith("HuaweiIdAuthParamsHelper"),
                ElementsAre("HuaweiIdAuthParamsHelper(DEFAULT_AUTH_REQUEST_PARAM)",
                            "HuaweiIdAuthParamsHelper.createParams",
                            "HuaweiIdAuthParamsHelper(DEFAULT_AUTH_REQUEST_PARAM)",
                            "HuaweiIdAuthParamsHelper.createParams"));
    // Whichever thread the vendor answers on, the script gets the same message, so the first two
    // cases want equal JSON.
    Settle();
    EXPECT_THAT(Messages("logins"), ElementsAre(c.want, c.want));  // one per pair
    // The profile calls the thread "ui" but the records call it "main". For the first case the
    // expected record is "Task(silentSignIn) onSuccess on vendor".
    const std::string thread = c.vendorThread == "ui" ? "main" : "vendor";
    EXPECT_THAT(DeviceSimulator::Records(),
                Contains("Task(silentSignIn) " +
                         std::string(c.signedIn ? "onSuccess" : "onFailure") + " on " + thread));
  }
}

TEST_F(HuaweiTest, SignOutRegistersListenersAndTellsNoOne) {
  DeviceProfile p;
  p.huawei.signedIn = true;
  SetUpPhone(p);
  Run("HuaWeiSDKHelper.SignOut()");
  Settle();
  EXPECT_THAT(RecordsWith("Task(signOut)."), ElementsAre("Task(signOut).addOnSuccessListener",
                                                         "Task(signOut).addOnFailureListener"));
  // Shows that the success listener did run, so the empty list below means the outcome was not
  // passed on, rather than that it had not arrived yet.
  EXPECT_THAT(DeviceSimulator::Records(), Contains("Task(signOut) onSuccess on vendor"));
  EXPECT_THAT(Texts("logins"), IsEmpty());
}

TEST_F(HuaweiTest, MessagesReachTheirFieldOnceAndUnchangedAndNothingWhenUnset) {
  // The raw string passes the backslashes on to the script, where they escape the quotes. The two
  // trailing spaces are deliberate test data: parsing and rewriting the JSON would lose them.
  Run(R"(
    hw:LoginMessage("{\"x\": 1}  ")
    hw:PayMessage("pay text")
    hw.onLoginMessage = nil
    hw.onPayMessage = nil
    hw:LoginMessage("dropped")
    hw:PayMessage("dropped")
  )");
  // One entry proves two things: the first text arrived once, and the call made after the field
  // was set to nil was dropped without an error.
  EXPECT_THAT(Texts("logins"), ElementsAre("{\"x\": 1}  "));
  EXPECT_THAT(Texts("pays"), ElementsAre("pay text"));
}

TEST_F(HuaweiTest, RunOnUiThreadRunsTheActionOnALaterFrameAndNothingForNil) {
  // The failing action is queued ahead of the counting one, so the counter also proves that an
  // error in one action does not stop those behind it.
  Run(R"(
    ran = 0
    HuaWeiSDKHelper.RunOnUiThread(nil)
    HuaWeiSDKHelper.RunOnUiThread(function() error("dropped") end)
    HuaWeiSDKHelper.RunOnUiThread(function() ran = ran + 1 end)
  )");
  // Draining the UI thread alone must not run the script code; it has to wait for the engine's
  // frame.
  DeviceSimulator::DrainUiThread();
  EXPECT_EQ(Global<int>("ran"), 0);
  Step();
  EXPECT_EQ(Global<int>("ran"), 1);
  // The error raised by the second action leaves no trace in the log either.
  EXPECT_THAT(log_->Texts(), IsEmpty());
  EXPECT_THAT(DeviceSimulator::Records(), IsEmpty());  // no crash of the UI thread
}

TEST_F(HuaweiTest, AResultForADestroyedComponentIsDropped) {
  DeviceProfile p;
  p.huawei.signedIn = true;
  SetUpPhone(p);
  // Both a silent sign-in and a sign-in screen are still unanswered when the object is destroyed,
  // so both ways back to the component are covered.
  Run("hw:SilentLogin() hw:Login()");
  Run("previous = hwObject");
  engine_->Destroy(*Global<engine::SceneObject*>("previous"));
  // Delivers the two answers now that their component is gone. They must be discarded without
  // reaching the callback, which is still able to record a message.
  Settle();
  EXPECT_THAT(Texts("logins"), IsEmpty());
}

}  // namespace
}  // namespace eh::sdk::testing
