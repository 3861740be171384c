// Game Center sign-in: the player's id and an identity-verification token, in two steps,
// each finished by a report from the iOS side of the application: authentication reports
// an integer outcome (1 is success), then identity verification reports a token text.
//
//   GameCenterHelper::SignIn([](int status, std::optional<std::string> playerId,
//                               std::optional<std::string> token) { ... });
//
// The callback gets (status, null, null) for a failed authentication, and (1, player id,
// token) once a non-empty token arrives; a missing or empty token ends the sign-in without
// a call. The handlers stay after use: a later report calls them again. A new SignIn
// replaces the authentication handler; the verification handler of an earlier SignIn
// stays until the next successful authentication replaces it.
//
// On this target nothing reports: SignIn stores its handlers and the callback is never
// called. The two report entry points are public for the iOS side (and tests); scripts do
// not see them.
//
// Thread: any. The handlers and the callback run on the reporting thread (the script glue
// moves the scripts' callback to the frame loop). The handler fields are guarded; a
// handler runs outside the guard, so it may start a new SignIn.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace eh::platform {

class GameCenterHelper {
 public:
  using SignInResult =
      std::function<void(int, std::optional<std::string>, std::optional<std::string>)>;

  static void SignIn(SignInResult act);
  // The local player's id of the platform's social service; empty where there is none.
  static std::string getId();

  // Report entry points of the iOS side.
  static void InitGameCenterDelegate(int value);
  static void VerificationGameCenterAuthDelegate(const std::optional<std::string>& value);

  // Where getId reads the local player's id (the iOS side plugs in Game Center's).
  static void SetLocalPlayerIdSource(std::function<std::string()> source);
  // Tests only: forgets both handlers and the id source.
  static void ResetForTests();

 private:
  static void initGameCenter(std::function<void(int)> onInit);
  static void getToken(std::function<void(const std::optional<std::string>&)> onToken);
};

}  // namespace eh::platform
