/*
 * Runs Google sign-in through Java objects, with the public operations posting their work to the
 * UI thread. Init builds the client and registers the activity-result listener, and the other
 * operations depend on that work having run first. Silent and on-screen sign-in take different
 * routes but meet in State::UpdateAuthResult, which reads the Java result and sends the outcome to
 * the game thread with the matching callback. State is held by shared_ptr so that queued work can
 * outlive the GoogleApiClient that posted it.
 */
#include "platform/android/GoogleApiClient.h"

#include <mutex>

#include "engine/Log.h"
#include "platform/NativeHelper.h"
#include "platform/android/AndroidHelper.h"

namespace eh::platform {
namespace {

using java::JavaObject;
using java::JavaValue;

constexpr const char* kAuth = "com.google.android.gms.auth.api.Auth";
constexpr const char* kOptions = "com.google.android.gms.auth.api.signin.GoogleSignInOptions";
// The dollar sign is how Java's binary names mark a nested class. Lookup by name needs this form,
// not the dot used in Java source.
constexpr const char* kOptionsBuilder =
    "com.google.android.gms.auth.api.signin.GoogleSignInOptions$Builder";
constexpr const char* kClientBuilder = "com.google.android.gms.common.api.GoogleApiClient$Builder";
constexpr const char* kHelperFragment = "com.tolvern.helper.ActivityHelperFragment";

JavaObject SignInApi() {
  return JavaObject::Class(kAuth).GetStatic("GoogleSignInApi");
}

// The account text with the ID token cut out: it is a credential and has no place in a log.
std::string Masked(std::string text, const std::optional<std::string>& token) {
  // An empty token must leave here: find would match it at every position, and each replacement
  // would lengthen the text, so the loop below would never end.
  if (!token || token->empty()) return text;
  // The search resumes 3 characters on, just past the inserted stars. With the token "abcde",
  // "t=abcde;" matches at 2, becomes "t=***;" and is searched again from 5. Restarting at 2 would
  // loop forever on a token that the stars themselves contain.
  for (size_t at = text.find(*token); at != std::string::npos; at = text.find(*token, at + 3))
    text.replace(at, token->size(), "***");
  return text;
}

}  // namespace

// The mutex guards the two callbacks only. The client object needs no lock as long as it is used
// solely from work posted to the UI thread.
struct GoogleApiClient::State {
  mutable std::mutex mu;
  AuthResult silentAct;
  AuthResult authAct;
  JavaObject mGoogleApiClient;  // UI thread only

  // Returns a copy, so the lock is released before the callback is passed on or run. A callback
  // that sets a new one therefore can't deadlock on mu.
  AuthResult Silent() const {
    std::lock_guard lock(mu);
    return silentAct;
  }
  AuthResult Auth() const {
    std::lock_guard lock(mu);
    return authAct;
  }

  // The result step: on the Java thread the result arrived on.
  static void UpdateAuthResult(const JavaObject& result, const AuthResult& act) {
    // A null result and an unsuccessful one share the failure path below. The null test comes
    // first so that isSuccess is not called on a null object.
    if (!result.IsNull() && result.Call<bool>("isSuccess")) {
      JavaObject account = result.Call<JavaObject>("getSignInAccount");
      std::string text = account.Call<std::optional<std::string>>("toString").value_or("null");
      std::optional<std::string> id = account.Call<std::optional<std::string>>("getId");
      std::optional<std::string> token = account.Call<std::optional<std::string>>("getIdToken");
      // Logging has to come before the hand-off, which moves token away and would leave nothing to
      // mask with.
      engine::Log::Info(Masked(std::move(text), token));
      NativeHelper::RunOnGameThread(act, true, std::move(id), std::move(token));
      return;
    }
    engine::Log::Info("updateAuthResult Error");
    NativeHelper::RunOnGameThread(act, false, std::optional<std::string>(),
                                  std::optional<std::string>());
  }
};

GoogleApiClient::GoogleApiClient() : s_(std::make_shared<State>()) {}

// Affects results that have not yet read the callback. One that has already copied the old
// callback still goes to it.
void GoogleApiClient::SetSilentAuthResultAct(AuthResult act) {
  std::lock_guard lock(s_->mu);
  s_->silentAct = std::move(act);
}
GoogleApiClient::AuthResult GoogleApiClient::SilentAuthResultAct() const {
  return s_->Silent();
}
void GoogleApiClient::SetAuthResultAct(AuthResult act) {
  std::lock_guard lock(s_->mu);
  s_->authAct = std::move(act);
}
GoogleApiClient::AuthResult GoogleApiClient::AuthResultAct() const {
  return s_->Auth();
}

// The posted work captures the state and a copy of the client id, never this, so neither the
// object nor the caller's argument has to live until it runs.
void GoogleApiClient::Init(const std::optional<std::string>& server_client_id) {
  auto s = s_;
  // Client set-up, then the activity-result registration: one UI-thread item each, in
  // this order, so a failure of the first leaves the second to run.
  AndroidHelper::RunOnUiThread([s, server_client_id] {
    engine::Log::Info("GoogleApiClient.Init");
    JavaObject activity = AndroidHelper::GetCurrentActivity();
    JavaObject builder =
        JavaObject::New(kOptionsBuilder, JavaObject::Class(kOptions).GetStatic("DEFAULT_SIGN_IN"));
    // The Java builder changes itself and returns itself, so the returned objects can be dropped
    // and builder used again.
    builder.Call<JavaObject>("requestEmail");
    if (server_client_id) builder.Call<JavaObject>("requestIdToken", *server_client_id);
    JavaObject options = builder.Call<JavaObject>("build");
    JavaObject clientBuilder = JavaObject::New(kClientBuilder, activity);
    clientBuilder.Call<JavaObject>(
        "addApi", JavaObject::Class(kAuth).GetStatic("GOOGLE_SIGN_IN_API"), options);
    // Stored before connecting, so a failure in connect still leaves the client in place for later
    // calls.
    s->mGoogleApiClient = clientBuilder.Call<JavaObject>("build");
    s->mGoogleApiClient.Call<void>("connect");
    engine::Log::Info("GoogleApiClient.Init End");
  });
  // The listener holds the state weakly: the plugin keeps its listeners for the process,
  // and results for a client that is gone are dropped.
  std::weak_ptr<State> weak = s_;
  AndroidHelper::RunOnUiThread([weak] {
    auto listener =
        std::make_shared<ActivityResult>([weak](int requestCode, int, const JavaObject& data) {
          // Takes only results carrying the code that SignIn passes when it starts the screen. The
          // activity's own result code is left unnamed, because success is read from the sign-in
          // result instead.
          if (requestCode != RC_SIGN_IN) return;
          // The locked pointer keeps the state alive until this handler finishes, even if the
          // client is destroyed meanwhile.
          auto st = weak.lock();
          if (!st) return;
          JavaObject result = SignInApi().Call<JavaObject>("getSignInResultFromIntent", data);
          State::UpdateAuthResult(result, st->Auth());
        });
    JavaObject::Class(kHelperFragment)
        .CallStatic<bool>("Create", AndroidHelper::GetCurrentActivity(),
                          java::MakeJavaProxy(listener));
  });
}

void GoogleApiClient::SilentSignIn() {
  auto s = s_;
  AndroidHelper::RunOnUiThread([s] {
    engine::Log::Info("GoogleApiClient.SilentSignIn");
    JavaObject pending = SignInApi().Call<JavaObject>("silentSignIn", s->mGoogleApiClient);
    // A sign-in that can be answered at once is already done here, so get returns without blocking
    // the UI thread. Otherwise the callback below delivers the result later.
    if (pending.Call<bool>("isDone")) {
      State::UpdateAuthResult(pending.Call<JavaObject>("get"), s->Silent());
      return;
    }
    // Unlike the listener in Init, this callback holds the state strongly, so a pending silent
    // sign-in keeps it alive and still reports after the client object is gone.
    auto callback = std::make_shared<ResultCallback>(
        [s](const JavaObject& result) { State::UpdateAuthResult(result, s->Silent()); });
    pending.Call<void>("setResultCallback", java::MakeJavaProxy(callback));
  });
}

// Only opens the sign-in screen. The outcome comes back through the listener registered by Init's
// second work item, so that must have run.
void GoogleApiClient::SignIn() {
  engine::Log::Info("GoogleApiClient.SignIn");
  auto s = s_;
  AndroidHelper::RunOnUiThread([s] {
    JavaObject activity = AndroidHelper::GetCurrentActivity();
    JavaObject starter =
        JavaObject::Class(kHelperFragment).CallStatic<JavaObject>("FindActivity", activity);
    JavaObject intent = SignInApi().Call<JavaObject>("getSignInIntent", s->mGoogleApiClient);
    starter.Call<void>("startActivityForResult", intent, RC_SIGN_IN);
  });
}

void GoogleApiClient::SignOut() {
  engine::Log::Info("GoogleApiClient.SignOut");
  auto s = s_;
  // The pending result that signOut returns is dropped, so neither result callback hears about a
  // sign-out.
  AndroidHelper::RunOnUiThread(
      [s] { SignInApi().Call<JavaObject>("signOut", s->mGoogleApiClient); });
}

void GoogleApiClient::Disconnect() {
  auto s = s_;
  AndroidHelper::RunOnUiThread([s] {
    // Does nothing when no client has been built yet.
    if (!s->mGoogleApiClient.IsNull()) s->mGoogleApiClient.Call<void>("disconnect");
  });
}

// ---- proxies

GoogleApiClient::ResultCallback::ResultCallback(std::function<void(const JavaObject&)> act)
    : JavaProxy("com.google.android.gms.common.api.ResultCallback"), resultAct(std::move(act)) {}

void GoogleApiClient::ResultCallback::onResult(const JavaObject& result) {
  if (resultAct) resultAct(result);
}

JavaValue GoogleApiClient::ResultCallback::Invoke(std::string_view method,
                                                  std::span<const JavaValue> args) {
  if (method == "onResult" && args.size() == 1) {
    // An argument that is not an object becomes a null JavaObject. UpdateAuthResult then reports a
    // failure, so the caller still gets an answer.
    const JavaObject* o = std::get_if<JavaObject>(&args[0]);
    onResult(o ? *o : JavaObject());
  }
  return nullptr;
}

GoogleApiClient::ActivityResult::ActivityResult(
    std::function<void(int, int, const JavaObject&)> act)
    : JavaProxy("com.tolvern.helper.ActivityResult"), resultAct(std::move(act)) {}

void GoogleApiClient::ActivityResult::onResult(int requestCode, int resultCode,
                                               const JavaObject& data) {
  if (resultAct) resultAct(requestCode, resultCode, data);
}

JavaValue GoogleApiClient::ActivityResult::Invoke(std::string_view method,
                                                  std::span<const JavaValue> args) {
  // Both integers are checked before std::get, which would throw on another type. The third
  // argument is not tested here, because a result may come without an Intent; it is then passed on
  // as a null object.
  if (method == "onResult" && args.size() == 3 && std::holds_alternative<int32_t>(args[0]) &&
      std::holds_alternative<int32_t>(args[1])) {
    const JavaObject* data = std::get_if<JavaObject>(&args[2]);
    onResult(std::get<int32_t>(args[0]), std::get<int32_t>(args[1]), data ? *data : JavaObject());
  }
  return nullptr;
}

}  // namespace eh::platform
