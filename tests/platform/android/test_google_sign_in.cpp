// Google sign-in on the device simulator, driven by scripts as the game drives it: every
// result reaches the script on a later frame, whatever thread the vendor answers on.
#include <gmock/gmock.h>

#include "tests/platform/android/AndroidScriptFixture.h"

namespace eh::platform::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

using Account = DeviceProfile::GoogleAccount;

// The tests here share one recorder on the script side. MakeClient installs handlers that append
// one string per delivered result to the Lua table `results`, and Results reads that table back
// into C++. Settle goes between the two, because answers still wait for a later frame when the
// chunk that asked for them ends.
class GoogleSignInTest : public AndroidScriptTest {
 protected:
  // A script client with both result fields recording into `results` ("ok|id|token").
  void MakeClient(const char* init) {
    // `init` is pasted in as Lua source, so it carries its own quotes: "'server-id'" becomes
    // google:Init('server-id') and "nil" becomes google:Init(nil). `results` and `google` are
    // globals, so later chunks can reach them, and another call starts both afresh. tostring turns
    // a missing id or token into the word nil, which a plain concatenation would refuse.
    Run(std::string(R"(
      results = {}
      local function record(kind)
        return function(ok, id, token)
          results[#results + 1] = kind .. ":" .. tostring(ok) .. "|" .. tostring(id) .. "|" .. tostring(token)
        end
      end
      google = GoogleApiClient()
      google.SilentAuthResultAct = record("silent")
      google.AuthResultAct = record("auth")
      google:Init()") +
        init + ")");
  }
  // Joins the entries in Lua and splits them again here, so an id or token used in these tests
  // must not contain a comma.
  std::vector<std::string> Results() {
    Run("joined = table.concat(results, ',')");
    const std::string all = Global<std::string>("joined");
    std::vector<std::string> out;
    // An empty string means no results and must give an empty vector, not one empty entry. For
    // "a,b" the first round takes [0,1) and moves to 2; the second finds no comma, is clamped to
    // the size 3, takes "b" and moves to 4, which ends the loop.
    for (size_t at = 0; !all.empty() && at <= all.size();) {
      const size_t end = std::min(all.find(',', at), all.size());
      out.push_back(all.substr(at, end - at));
      at = end + 1;
    }
    return out;
  }
};

TEST_F(GoogleSignInTest, InteractiveSignInDeliversTheScreensOutcome) {
  struct Case {
    const char* name;
    const char* init;  // Init's argument
    // No account stands for a screen the user cancelled; an account may still lack its token.
    std::optional<Account> screen;
    std::string want;
    bool errorLine;
  };
  const Case cases[] = {
      {"with a client id the ID token comes along", "'server-id'", Account{"g-7", "tok-7"},
       "auth:true|g-7|tok-7", false},
      {"Init(nil) asks for no token: nil arrives", "nil", Account{"g-7", "tok-7"},
       "auth:true|g-7|nil", false},
      {"an account without a token", "'server-id'", Account{"g-8", std::nullopt},
       "auth:true|g-8|nil", false},
      {"the user cancels", "'server-id'", std::nullopt, "auth:false|nil|nil", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceProfile p;
    p.google.signInScreen = c.screen;
    SetUpPhone(p);
    // The log checks below include one for an absent line, so each case starts from an empty log.
    log_->Clear();
    MakeClient(c.init);
    Run("google:SignIn()");
    Settle();
    EXPECT_THAT(Results(), ElementsAre(c.want));
    if (c.errorLine)
      EXPECT_THAT(log_->Texts(), Contains("updateAuthResult Error"));
    else
      EXPECT_THAT(log_->Texts(), Not(Contains("updateAuthResult Error")));
    // The screen is started under request code 9006, the code its result must carry to be
    // accepted.
    EXPECT_THAT(DeviceSimulator::Records(),
                Contains("fragment started for result 9006: com.google.android.gms.auth.SIGN_IN"));
  }
}

TEST_F(GoogleSignInTest, InitBuildsTheClientInOrderAndRegistersTheResultListener) {
  MakeClient("'server-id'");
  // Init does its work on the UI thread, so that thread must be drained before the records are
  // complete.
  DeviceSimulator::DrainUiThread();
  // ElementsAre fixes the whole sequence: the options are finished before the client is built, and
  // the client connects before the listener is registered. The ID token request carries the
  // argument given to Init.
  EXPECT_THAT(
      DeviceSimulator::Records(),
      ElementsAre("GoogleSignInOptions.Builder(DEFAULT_SIGN_IN)",
                  "GoogleSignInOptions.Builder.requestEmail",
                  "GoogleSignInOptions.Builder.requestIdToken(server-id)",
                  "GoogleSignInOptions.Builder.build",
                  "GoogleApiClient.Builder(EmberPlayerActivity)",
                  "GoogleApiClient.Builder.addApi(Auth.GOOGLE_SIGN_IN_API)",
                  "GoogleApiClient.Builder.build -> client1", "GoogleApiClient.connect(client1)",
                  "ActivityHelperFragment.Create: listener 1"));
  EXPECT_THAT(log_->Texts(), ElementsAre("GoogleApiClient.Init", "GoogleApiClient.Init End"));
}

TEST_F(GoogleSignInTest, SilentSignInArrivesOnALaterFrameWhicheverWayTheServiceAnswers) {
  struct Case {
    const char* name;
    // "now" answers within the call itself, "later" and "fail" through a callback, whose thread
    // `vendorThread` picks.
    std::string silent;
    bool signedIn;
    std::string vendorThread;
    std::string want;
    const char* record;  // one record the answer leaves
  };
  const Case cases[] = {
      {"answered at once", "now", true, "vendor", "silent:true|g-1|t-1",
       "GoogleSignInApi.silentSignIn(client1) answers now"},
      {"answered later on a vendor thread", "later", true, "vendor", "silent:true|g-1|t-1",
       "ResultCallback.onResult on vendor"},
      {"answered later on the UI thread", "later", true, "ui", "silent:true|g-1|t-1",
       "ResultCallback.onResult on main"},
      {"no account signed in", "now", false, "vendor", "silent:false|nil|nil",
       "GoogleSignInApi.silentSignIn(client1) answers now"},
      {"the service fails later", "fail", true, "vendor", "silent:false|nil|nil",
       "ResultCallback.onResult on vendor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceProfile p;
    p.google.silentSignIn = c.silent;
    // Left alone, the profile has no signed-in account, which is what the "no account" case relies
    // on.
    if (c.signedIn) p.google.signedIn = Account{"g-1", "t-1"};
    p.vendorCallbacks = c.vendorThread;
    SetUpPhone(p);
    MakeClient("'server-id'");
    // The UI thread and the vendor finish inside the chunk: still nothing may reach the script.
    Run(R"(
      google:SilentSignIn()
      JniHelper.JavaObjectCallStaticFunc(TestDevice.Class(), "drainVendor", {})
      duringChunk = #results
    )");
    EXPECT_EQ(Global<int>("duringChunk"), 0);
    // The chunk has ended but no frame has followed, so the result must still be waiting.
    EXPECT_THAT(Results(), IsEmpty());
    Settle();
    EXPECT_THAT(Results(), ElementsAre(c.want));
    EXPECT_THAT(DeviceSimulator::Records(), Contains(c.record));
  }
}

TEST_F(GoogleSignInTest, ActivityResultsOfOtherRequestCodesAreIgnored) {
  MakeClient("'server-id'");
  // Init's records and log lines come from the UI thread; draining first keeps them from turning
  // up after the clearing below.
  DeviceSimulator::DrainUiThread();
  DeviceSimulator::ClearRecords();
  log_->Clear();
  // The same second argument, -1, goes with all three request codes in this test, so the request
  // code alone makes the difference.
  DeviceSimulator::DeliverActivityResult(1002, -1);
  DeviceSimulator::DeliverActivityResult(4002, -1);
  Settle();
  EXPECT_THAT(Results(), IsEmpty());
  EXPECT_THAT(log_->Texts(), IsEmpty());
  EXPECT_THAT(DeviceSimulator::Records(),
              Not(Contains("GoogleSignInApi.getSignInResultFromIntent")));
  // 9006 with a result of no account: the result alone decides, whatever the result code.
  DeviceSimulator::DeliverActivityResult(9006, -1);
  Settle();
  EXPECT_THAT(Results(), ElementsAre("auth:false|nil|nil"));
  EXPECT_THAT(log_->Texts(), ElementsAre("updateAuthResult Error"));
}

TEST_F(GoogleSignInTest, CallsBeforeInitLogAndDoNothingElse) {
  // Both handlers set the same flag, so one check covers a result of either kind. Init is left out
  // on purpose.
  Run(R"(
    called = false
    google = GoogleApiClient()
    google.AuthResultAct = function() called = true end
    google.SilentAuthResultAct = function() called = true end
    google:SignIn()
    google:SilentSignIn()
    google:Disconnect()
  )");
  Settle();
  EXPECT_FALSE(Global<bool>("called"));
  // Disconnect leaves no line of its own here, unlike the two sign-in calls.
  EXPECT_THAT(log_->Texts(), ElementsAre("GoogleApiClient.SignIn", "GoogleApiClient.SilentSignIn"));
  // The UI thread's work failed quietly at the first call that needed the client.
  EXPECT_THAT(DeviceSimulator::Records(), ElementsAre("ActivityHelperFragment.FindActivity"));
}

TEST_F(GoogleSignInTest, AFailedSignInWithTheFieldUnsetOnlyLogs) {
  DeviceProfile p;
  p.google.signInScreen.reset();
  SetUpPhone(p);
  // MakeClient would set both result fields, so the client is made by hand to leave them unset.
  Run(R"(
    google = GoogleApiClient()
    google:Init("server-id")
  )");
  DeviceSimulator::DrainUiThread();  // Init logs on the UI thread, SignIn on the caller's
  Run("google:SignIn()");
  Settle();
  EXPECT_THAT(log_->Texts(), ElementsAre("GoogleApiClient.Init", "GoogleApiClient.Init End",
                                         "GoogleApiClient.SignIn", "updateAuthResult Error"));
}

TEST_F(GoogleSignInTest, TheAccountIsLoggedWithoutItsToken) {
  DeviceProfile p;
  p.google.signInScreen = Account{"g-5", "secret-token-5"};
  SetUpPhone(p);
  MakeClient("'server-id'");
  Run("google:SignIn()");
  Settle();
  // The token does reach the script, so its absence from the log below is not for want of a token.
  EXPECT_THAT(Results(), ElementsAre("auth:true|g-5|secret-token-5"));
  EXPECT_THAT(log_->Texts(), Contains("GoogleSignInAccount{id=g-5}"));
  for (const auto& line : log_->Texts()) EXPECT_THAT(line, Not(HasSubstr("secret-token-5")));
}

TEST_F(GoogleSignInTest, EachInitAddsAListenerAndSignOutAndDisconnectReachTheClient) {
  MakeClient("'server-id'");
  // A second Init on the same object builds client2 and adds a second listener, while the first
  // listener stays registered.
  Run("google:Init('server-id')");
  Run("google:SignIn()");
  Settle();
  // Two listeners registered, so the one result is reported twice (as the plugin delivers it).
  EXPECT_THAT(Results(), ElementsAre("auth:true|google-user-1|google-id-token-1",
                                     "auth:true|google-user-1|google-id-token-1"));
  DeviceSimulator::ClearRecords();
  // Both calls go to client2, the client of the latest Init, and run in the order the script made
  // them.
  Run("google:SignOut() google:SilentSignIn()");
  Settle();
  EXPECT_THAT(DeviceSimulator::Records(),
              ElementsAre("GoogleSignInApi.signOut(client2)",
                          "GoogleSignInApi.silentSignIn(client2) answers now"));
  // Only the last entry is compared, since the two interactive results are still in the table.
  EXPECT_EQ(Results().back(), "silent:false|nil|nil");  // signed out
  DeviceSimulator::ClearRecords();
  Run("google:Disconnect()");
  Settle();
  EXPECT_THAT(DeviceSimulator::Records(), ElementsAre("GoogleApiClient.disconnect(client2)"));
}

// Play services refuses a silent sign-in on a client that is not connected: the call
// fails on the UI thread, where the error is dropped, so no result ever arrives.
TEST_F(GoogleSignInTest, ASilentSignInOnAClientThatIsNotConnectedIsRefusedWithoutAResult) {
  struct Case {
    const char* name;
    // Names of the vendor calls the simulator makes fail.
    std::vector<std::string> fail;
    const char* before;  // what the script does between Init and SilentSignIn
  };
  const Case cases[] = {
      {"after Disconnect", {}, "google:Disconnect()"},
      {"connecting failed", {"GoogleApiClient.connect"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceProfile p;
    // With an account signed in, a connected client would have a result to deliver, so the silence
    // below comes from the connection.
    p.google.signedIn = Account{"g-1", "gt-1"};
    p.fail = c.fail;
    SetUpPhone(p);
    MakeClient("'server-id'");
    Run(c.before);
    // The disconnect or the failed connect must be over before the records are cleared and the
    // silent sign-in is tried.
    Settle();
    DeviceSimulator::ClearRecords();
    log_->Clear();
    Run("google:SilentSignIn()");
    Settle();
    EXPECT_THAT(DeviceSimulator::Records(),
                Contains("GoogleSignInApi.silentSignIn(client1) refused: not connected"));
    EXPECT_THAT(Results(), IsEmpty());
    // A failed sign-in would log this line; a refused call gets no result to report, not even a
    // false one.
    EXPECT_THAT(log_->Texts(), Not(Contains("updateAuthResult Error")));
  }
}

}  // namespace
}  // namespace eh::platform::testing
