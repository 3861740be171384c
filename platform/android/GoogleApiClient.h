// Google sign-in on Android: builds and connects a Google API client with the sign-in
// options, then signs in silently (no screen) or through Google Play services' sign-in
// screen, whose activity result the companion plugin's ActivityHelperFragment catches.
//
//   auto google = std::make_shared<GoogleApiClient>();
//   google->SetAuthResultAct([](bool ok, std::optional<std::string> id, std::optional<std::string>
//   token) {...}); google->Init("server-client-id.apps.googleusercontent.com"); google->SignIn();
//
// A result is (true, account id, ID token — null when Init had no client id) or (false,
// null, null), handed to the frame loop with NativeHelper::RunOnGameThread: it always
// arrives on a later frame, never inside the call that started the sign-in. The result
// fields are read when the result arrives (the value stored last). The account's text
// form is logged with the ID token masked, should the vendor's text ever carry it.
//
// Thread: the public operations on any thread (normally the frame loop): each logs
// where stated and posts its work to the Android UI thread (AndroidHelper::RunOnUiThread,
// whose catch-all drops a failure there, such as a sign-in before Init's work has run).
// The result fields are guarded, so the frame loop sets them while Java threads read
// them. mGoogleApiClient is touched on the UI thread only. Results arrive on the UI
// thread or a vendor thread and go to the frame loop from there.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "java/JavaObject.h"
#include "java/JavaProxy.h"

namespace eh::platform {

class GoogleApiClient {
 public:
  using JavaObject = java::JavaObject;
  // success, account id, ID token
  using AuthResult =
      std::function<void(bool, std::optional<std::string>, std::optional<std::string>)>;

  GoogleApiClient();

  void Init(const std::optional<std::string>& server_client_id);
  void SilentSignIn();
  void SignIn();
  void SignOut();
  void Disconnect();

  // The result fields (script callback fields SilentAuthResultAct and AuthResultAct).
  void SetSilentAuthResultAct(AuthResult act);
  AuthResult SilentAuthResultAct() const;
  void SetAuthResultAct(AuthResult act);
  AuthResult AuthResultAct() const;

  // Java proxies: Google Play services' result callback, and the companion plugin's
  // activity-result listener. Each forwards the Java call to resultAct when it is set,
  // on the Java thread that made the call.
  class ResultCallback : public java::JavaProxy {
   public:
    explicit ResultCallback(std::function<void(const JavaObject&)> act);
    void onResult(const JavaObject& result);
    java::JavaValue Invoke(std::string_view method, std::span<const java::JavaValue> args) override;
    std::function<void(const JavaObject&)> resultAct;
  };
  class ActivityResult : public java::JavaProxy {
   public:
    explicit ActivityResult(std::function<void(int, int, const JavaObject&)> act);
    void onResult(int requestCode, int resultCode, const JavaObject& data);
    java::JavaValue Invoke(std::string_view method, std::span<const java::JavaValue> args) override;
    std::function<void(int, int, const JavaObject&)> resultAct;
  };

  struct State;  // shared with the work posted to the UI thread and with the proxies

 private:
  static constexpr int RC_SIGN_IN = 9006;
  std::shared_ptr<State> s_;
};

}  // namespace eh::platform
