// GoogleApiClient's glue.
#include <optional>
#include <string>

#include "platform/android/GoogleApiClient.h"
#include "platform/android/lua/AndroidBinders.h"
#include "platform/lua/PlatformBinders.h"
#include "script/lua/Bind.h"
#include "script/lua/LuaEnv.h"

namespace eh::platform {

void BindGoogleApiClient(script::LuaEnv& env) {
  using AuthResult = GoogleApiClient::AuthResult;
  script::BindClass<GoogleApiClient>(env, "GoogleApiClient")
      .Constructor<>("A Google sign-in client; Init it before signing in.")
      .Method(
          "Init", [](GoogleApiClient& g, std::optional<std::string> id) { g.Init(id); },
          "Builds and connects the client; with a server client id (else nil) sign-ins bring an ID "
          "token.")
      .Method(
          "SilentSignIn", [](GoogleApiClient& g) { g.SilentSignIn(); },
          "Signs in without a screen; the result goes to SilentAuthResultAct on a later frame.")
      .Method(
          "SignIn", [](GoogleApiClient& g) { g.SignIn(); },
          "Opens Google's sign-in screen; the result goes to AuthResultAct on a later frame.")
      .Method(
          "SignOut", [](GoogleApiClient& g) { g.SignOut(); },
          "Signs the account out; nothing is reported.")
      .Method(
          "Disconnect", [](GoogleApiClient& g) { g.Disconnect(); },
          "Disconnects the client (it is kept).")
      // Read on Java threads when a result arrives: the script function is wrapped so it
      // runs, and is let go, on the frame loop.
      .Property(
          "SilentAuthResultAct", [](const GoogleApiClient& g) { return g.SilentAuthResultAct(); },
          [](GoogleApiClient& g, AuthResult act) {
            g.SetSilentAuthResultAct(ToFrameLoop(std::move(act), false));
          },
          "function(ok, id, idToken) for SilentSignIn's result; (false, nil, nil) on failure.")
      .Property(
          "AuthResultAct", [](const GoogleApiClient& g) { return g.AuthResultAct(); },
          [](GoogleApiClient& g, AuthResult act) {
            g.SetAuthResultAct(ToFrameLoop(std::move(act), false));
          },
          "function(ok, id, idToken) for SignIn's result; (false, nil, nil) on failure.");
}

}  // namespace eh::platform
