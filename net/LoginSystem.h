// The client of the game's account service: log this device in, restore an account with
// its restore code, create an account, report account data. Each request is an HTTPS
// form post through the engine's web requests, run as a routine on this component; several
// may run at once and their answers are handled in the order they complete.
//
//   local login = SceneObject("Login"):AddComponent("LoginSystem")  -- or LoginSystem.Instance
//   login:UserLogin(function(text) if text then ... end end)        -- nil: the request failed
//
// One instance per process: the first component becomes Instance and its scene object
// persists across scene loads; a second component's object is destroyed at once.
//
// Credentials: every restore code and access token this class sends, stores or receives
// is registered with the log as a secret before any line could hold it, so no sink ever
// sees one, whatever line carries it (our request lines, a server's error page, a
// script's own log). The request lines show the masked parameters.
//
// The account service's URLs must be https; any other URL is refused with an error line
// and the callback receives nil. Certificates and host names are always verified (the
// system's CAs, plus one extra CA file a run may trust: engine::WebRequests::TrustExtraCa).
//
// Thread: frame loop only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/Object.h"
#include "engine/Routine.h"

namespace eh::net {

class LoginSystem : public engine::Component {
  EH_COMPONENT(LoginSystem)

 public:
  // Receives the whole response text, or nothing (nil for scripts) when the request failed.
  using Callback = std::function<void(std::optional<std::string>)>;

  // The values the build was configured with (CMake cache variables EH_LOGIN_DEMO_URL,
  // EH_LOGIN_LIVE_URL, EH_LOGIN_LIVE_IP).
  static const char* const kDefaultDemoLogURl;
  static const char* const kDefaultLiveLogURL;
  static const char* const kDefaultLiveIp;
  // The largest answer (in decoded bytes) the service may give; a larger one fails the
  // request. Its answers are a few fields of JSON.
  static constexpr int64_t kMaxAnswerBytes = 64 * 1024;

  // Settings: the beta and the live account service base URLs (https, path ending in
  // "/quintrel/"), and the live game server's host, tested as a prefix of the configured
  // server address.
  std::string DemoLogURl = kDefaultDemoLogURl;
  std::string LiveLogURL = kDefaultLiveLogURL;
  std::string LiveIp = kDefaultLiveIp;
  // Preferences key of the saved "<user id>;<restore code>".
  std::string restroekey = "uRestoreCode";
  // The device identifier sent with the last request.
  std::string udid;

  // The instance, or null before one was made (or once it was destroyed).
  static std::shared_ptr<LoginSystem> Instance();

  // "Demo" and "Live" name the two base URLs; any other name reads "" and sets nothing.
  std::string getLogURlName(const std::string& Name) const;
  void setLogURlName(const std::string& Name, const std::string& text);
  const std::optional<std::string>& getUserId() const { return m_UserId; }
  const std::optional<std::string>& getAccessToken() const { return m_Token; }
  const std::optional<std::string>& getRestoreCode() const { return m_RestoreCode; }

  // Logs this device in with the saved restore code ("login-user").
  void UserLogin(Callback callback);
  // Logs in with the given restore code ("login-user"): an account on a new device.
  void RestoreUser(const std::string& code, Callback callback);
  // Creates an account for this device ("new-user").
  void loginNewUser(Callback callback);
  // Reports account data ("report-data"); the answer updates the stored values only.
  void UploadUserData(const std::string& userid, const std::string& accesToken,
                      const std::string& code);

  // base64url (RFC 4648) of the bytes, without "=" padding.
  static std::string base64Encode(std::string_view str);

  // The post routine: posts the form fields of jsonString ("a=1&b=2", values escaped) to
  // url, waits for the answer without blocking the frame, logs it and hands it to
  // callback. The caller starts it (StartRoutine). A form piece without "=" ends the
  // routine with an error before anything is sent. The post goes out once at most: a
  // service that hangs up without answering fails it (callback nil), whatever it did.
  engine::Routine PostRequest(std::string url, std::string jsonString, Callback callback);

  // Host-side helpers, not visible to scripts.
  // DemoLogURl, or LiveLogURL when the server address starts with LiveIp.
  std::string GetLogUrl() const;
  // Preferences "ServerAddress", else the "serverip" resource, else "".
  static std::string GetServerAddress();
  // Form-escaped UTF-8 with blanks as "%20": the result holds no "&", "=" or "+".
  static std::string StringEscapeURL(std::optional<std::string_view> inStr);
  // The (name, value) pairs of "a=1&b=2", values unescaped; pieces with an empty name are
  // skipped. Throws std::invalid_argument when a piece has no "=".
  static std::vector<std::pair<std::string, std::string>> GetFormData(std::string_view formData);
  // Takes "userid", "code" and "token" from a JSON answer and saves "<id>;<code>".
  void GetMessageAction(const std::string& message);

  // Registers a credential with the log in every form a line may show it in: as it is,
  // form-escaped (the request line and body) and JSON-escaped (an answer). A value too
  // short to be masked by value is not registered; LoginSystem's own lines mask it.
  static void AddSecret(std::string_view value);

  void Awake() override;
  void OnDestroy() override;

 private:
  struct Common;
  Common ReadCommon();
  struct Param;
  // Posts pattern ("a={0}&b={1}") filled with params to the service's endpoint, after the
  // info line "<name>Url:" + URL + "<name>Params:" + the parameters, credentials masked.
  void Post(std::string_view endpoint, std::string_view name, std::string_view pattern,
            const std::vector<Param>& params, Callback callback);
  // Posts "login-user" with this restore code (empty: none).
  void LoginWithCode(const std::string& code, Callback callback);

  std::optional<std::string> m_UserId;
  std::optional<std::string> m_Token;
  std::optional<std::string> m_RestoreCode;
  static std::weak_ptr<LoginSystem> _instance;
};

}  // namespace eh::net
