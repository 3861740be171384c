#include "net/LoginSystem.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/Preferences.h"
#include "engine/Resources.h"
#include "engine/UrlEscape.h"
#include "engine/WebRequest.h"
#include "engine/platform/DeviceInfo.h"
#include "engine/platform/PackageInfo.h"
#include "net/LoginDefaults.h"

namespace eh::net {
namespace {

using engine::Log;

constexpr std::string_view kMask = Log::kSecretMask;
// Sent as the "pf" field whatever device the code runs on.
constexpr const char* kPlatform = "Android";

// "a={0}&b={1}" with each {i} replaced by values[i], in one pass (a value holding "{1}"
// is never filled in again).
std::string Fill(std::string_view pattern, const std::vector<std::string>& values) {
  // Values go in as they are, so callers escape them first: a raw '&' or '=' in a value would
  // split the form differently in GetFormData. A placeholder that is no number, or has no matching
  // value, throws.
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{') {
      const size_t close = pattern.find('}', i);
      if (close != std::string_view::npos) {
        const size_t index =
            static_cast<size_t>(std::stoul(std::string(pattern.substr(i + 1, close - i - 1))));
        out += values.at(index);
        i = close;
        continue;
      }
    }
    // Ordinary text, and also a '{' that no '}' follows.
    out.push_back(pattern[i]);
  }
  return out;
}

// The escaped value for the log line: a credential is masked, whatever it is.
std::string Shown(const std::string& escaped) {
  // An empty value stays empty, so the log still tells whether a code or token was sent.
  return escaped.empty() ? escaped : std::string(kMask);
}

// The restore code of a saved "<user id>;<restore code>[;...]": the second piece, or
// nothing when the value has no ";".
std::optional<std::string> SavedRestoreCode(const std::string& saved) {
  const size_t semi = saved.find(';');
  if (semi == std::string::npos) return std::nullopt;
  const size_t end = saved.find(';', semi + 1);
  return saved.substr(semi + 1, end == std::string::npos ? end : end - semi - 1);
}

bool IsHttps(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (url.size() <= kScheme.size()) return false;
  for (size_t i = 0; i < kScheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) return false;
  return true;
}

bool IsCredentialKey(std::string_view literal) {  // a JSON string literal, quotes included
  std::string key(literal.substr(1, literal.size() - 2));
  if (key.find('\\') != std::string::npos) {  // "co\u0064e" is "code" to the JSON reader
    const auto decoded = nlohmann::json::parse(literal, nullptr, /*allow_exceptions=*/false);
    if (!decoded.is_string()) return false;
    key = decoded.get<std::string>();
  }
  return key == "code" || key == "token";
}

// Where an answer holds credentials: the string value of every "code" and "token" key
// (each one of a key that appears twice, at any depth), as the span between its quotes,
// still escaped. An answer cut short is no JSON, yet may hold the start of a code: a
// value cut off runs to the end of the text.
std::vector<std::pair<size_t, size_t>> CredentialSpans(std::string_view text) {
  std::vector<std::pair<size_t, size_t>> spans;
  auto literalEnd = [&](size_t open) {  // the closing quote, or the end of the text
    size_t i = open + 1;
    while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
    return std::min(i, text.size());
  };
  auto skipBlanks = [&](size_t i) {
    while (i < text.size() &&
           (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n'))
      ++i;
    return i;
  };
  size_t open = text.find('"');
  while (open != std::string_view::npos) {
    const size_t close = literalEnd(open);
    if (close == text.size()) break;
    const size_t colon = skipBlanks(close + 1);
    if (colon < text.size() && text[colon] == ':' &&
        IsCredentialKey(text.substr(open, close - open + 1))) {
      const size_t value = skipBlanks(colon + 1);
      if (value < text.size() && text[value] == '"') {
        const size_t valueEnd = literalEnd(value);
        spans.emplace_back(value + 1, valueEnd);
        if (valueEnd == text.size()) break;
        open = text.find('"', valueEnd + 1);
        continue;
      }
    }
    open = text.find('"', close + 1);
  }
  return spans;
}

// Registers the credentials an answer carries before any line shows it, so that a line
// written elsewhere (a script echoing the answer) is masked too.
void AddSecretsOf(std::string_view text) {
  for (const auto& [begin, end] : CredentialSpans(text)) {
    const std::string_view raw = text.substr(begin, end - begin);
    const auto decoded = end < text.size()
                             ? nlohmann::json::parse("\"" + std::string(raw) + "\"", nullptr, false)
                             : nlohmann::json();
    LoginSystem::AddSecret(decoded.is_string() ? decoded.get<std::string>() : std::string(raw));
  }
}

// The answer as LoginSystem's own lines show it: every credential masked where it
// stands, whatever its length (a value too short to be masked by value included).
std::string WithCredentialsMasked(std::string_view text) {
  std::string out(text);
  const auto spans = CredentialSpans(text);
  for (auto it = spans.rbegin(); it != spans.rend(); ++it)
    if (it->second > it->first) out.replace(it->first, it->second - it->first, kMask);
  return out;
}

}  // namespace

const char* const LoginSystem::kDefaultDemoLogURl = EH_LOGIN_DEMO_URL;
const char* const LoginSystem::kDefaultLiveLogURL = EH_LOGIN_LIVE_URL;
const char* const LoginSystem::kDefaultLiveIp = EH_LOGIN_LIVE_IP;

// Weak, so the slot does not keep the component alive.
std::weak_ptr<LoginSystem> LoginSystem::_instance;

// The fields shared by the requests, ready to be put into a Fill pattern.
struct LoginSystem::Common {
  std::string udid, platform, device, osVersion, appVersion;  // escaped
};

struct LoginSystem::Param {
  std::string escaped;
  bool credential = false;  // masked in the request's log line
};

// Null also when the object still exists but is no longer alive to the engine, so a new component
// can then take the slot in Awake.
std::shared_ptr<LoginSystem> LoginSystem::Instance() {
  auto p = _instance.lock();
  return p && p->IsAlive() ? p : nullptr;
}

void LoginSystem::Awake() {
  auto current = Instance();
  if (!current) {
    _instance = std::static_pointer_cast<LoginSystem>(shared_from_this());
    Owner().GetEngine().PersistAcrossSceneLoads(Owner());
    // A code saved by an earlier run is a secret from the start, before any request.
    if (auto saved = Owner().GetEngine().Service<engine::Preferences>().GetString(restroekey)) {
      AddSecret(*saved);
      if (auto code = SavedRestoreCode(*saved)) AddSecret(*code);
    }
  } else if (current.get() != this) {
    Owner().GetEngine().Destroy(Owner());
  }
}

// A duplicate destroyed by Awake also comes through here, and must not clear the slot of the
// instance that stays.
void LoginSystem::OnDestroy() {
  if (_instance.lock().get() == this) _instance.reset();
}

std::string LoginSystem::getLogURlName(const std::string& Name) const {
  if (Name == "Demo") return DemoLogURl;
  if (Name == "Live") return LiveLogURL;
  return {};
}

// Names match exactly and an unknown one is ignored. A request already started keeps its own copy
// of the URL.
void LoginSystem::setLogURlName(const std::string& Name, const std::string& text) {
  if (Name == "Demo")
    DemoLogURl = text;
  else if (Name == "Live")
    LiveLogURL = text;
}

// A stored preference wins over the bundled text; an empty value counts as missing in both.
std::string LoginSystem::GetServerAddress() {
  engine::Engine& e = engine::Engine::Current();
  if (auto v = e.Service<engine::Preferences>().GetString("ServerAddress"); v && !v->empty())
    return *v;
  if (auto v = e.Service<engine::Resources>().LoadText("serverip"); v && !v->empty()) return *v;
  return {};
}

// A prefix match, so an address with a port after the live IP still selects the live URL; no
// address at all selects the demo one. Request names such as "login-user" are appended directly,
// so the URLs must bring their own trailing slash.
std::string LoginSystem::GetLogUrl() const {
  const std::string address = GetServerAddress();
  if (!address.empty() && address.starts_with(LiveIp)) return LiveLogURL;
  return DemoLogURl;
}

std::string LoginSystem::StringEscapeURL(std::optional<std::string_view> inStr) {
  if (!inStr || inStr->empty()) return {};
  // Blanks come out as "%20" and "+" as "%2B" already.
  return engine::FormEscape(*inStr);
}

// Uses the URL alphabet ('-' and '_') and writes no '=' padding: "M" becomes "TQ" and "Ma" becomes
// "TWE".
std::string LoginSystem::base64Encode(std::string_view str) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve((str.size() + 2) / 3 * 4);
  size_t i = 0;
  // Through unsigned char first: a negative char would otherwise be sign-extended and spill into
  // the neighbouring bytes' bits.
  auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(str[k])); };
  for (; i + 3 <= str.size(); i += 3) {
    const uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(kAlphabet[(v >> shift) & 63]);
  }
  // One leftover byte gives two characters, two give three; the missing low bits are zero.
  if (const size_t rest = str.size() - i; rest > 0) {
    const uint32_t v = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    if (rest == 2) out.push_back(kAlphabet[(v >> 6) & 63]);
  }
  return out;
}

// Undoes the escaping of the values, but not of the names, and keeps order and duplicates. Empty
// input, or a trailing '&', makes a piece without '=' and throws.
std::vector<std::pair<std::string, std::string>> LoginSystem::GetFormData(
    std::string_view formData) {
  std::vector<std::pair<std::string, std::string>> fields;
  size_t piece = 0;
  for (size_t start = 0;; ++piece) {
    const size_t amp = formData.find('&', start);
    const std::string_view part =
        formData.substr(start, amp == std::string_view::npos ? amp : amp - start);
    const size_t eq = part.find('=');
    // The piece itself is not quoted: it may hold a credential.
    if (eq == std::string_view::npos)
      throw std::invalid_argument("GetFormData: form piece " + std::to_string(piece + 1) +
                                  " has no '='");
    // Splits at the first '=', so later ones belong to the value. A piece with an empty name, such
    // as "=x", is dropped.
    if (eq > 0)
      fields.emplace_back(std::string(part.substr(0, eq)),
                          engine::FormUnescape(part.substr(eq + 1)));
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return fields;
}

void LoginSystem::AddSecret(std::string_view value) {
  // Its escaped forms are longer, but a short value is masked only in the lines that
  // know where it stands (the log would refuse the value itself).
  if (!Log::MaskableByValue(value)) return;
  Log::AddSecret(value);
  Log::AddSecret(engine::FormEscape(value));
  std::string json = nlohmann::json(std::string(value))
                         .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  Log::AddSecret(std::string_view(json).substr(1, json.size() - 2));
}

// Also refreshes the udid member, which keeps the unescaped form. The OS version is base64-encoded
// before it is escaped, and a missing app version is sent as an empty field.
LoginSystem::Common LoginSystem::ReadCommon() {
  engine::Engine& e = Owner().GetEngine();
  auto& device = e.Platform<engine::DeviceInfo>();
  udid = device.UniqueIdentifier();
  Common c;
  c.udid = StringEscapeURL(udid);
  c.platform = StringEscapeURL(kPlatform);
  c.device = StringEscapeURL(device.Name());
  c.osVersion = StringEscapeURL(base64Encode(device.OperatingSystem()));
  c.appVersion = StringEscapeURL(e.Platform<engine::PackageInfo>().Value("version").value_or(""));
  return c;
}

void LoginSystem::Post(std::string_view endpoint, std::string_view name, std::string_view pattern,
                       const std::vector<Param>& params, Callback callback) {
  std::vector<std::string> sent, shown;
  for (const Param& p : params) {
    sent.push_back(p.escaped);
    shown.push_back(p.credential ? Shown(p.escaped) : p.escaped);
  }
  const std::string url = GetLogUrl() + std::string(endpoint);
  Log::Info(std::string(name) + "Url:" + url + std::string(name) +
            "Params:" + Fill(pattern, shown));
  StartRoutine(PostRequest(url, Fill(pattern, sent), std::move(callback)));
}

void LoginSystem::LoginWithCode(const std::string& code, Callback callback) {
  const Common c = ReadCommon();
  Post("login-user", "login", "udid={0}&code={1}&pf={2}&dev={3}&osver={4}&appver={5}",
       {{c.udid},
        {StringEscapeURL(code), true},
        {c.platform},
        {c.device},
        {c.osVersion},
        {c.appVersion}},
       std::move(callback));
}

void LoginSystem::UserLogin(Callback callback) {
  std::string code;
  const std::string saved =
      Owner().GetEngine().Service<engine::Preferences>().GetString(restroekey).value_or("");
  if (!saved.empty()) {
    AddSecret(saved);
    if (auto stored = SavedRestoreCode(saved)) {
      code = std::move(*stored);
      AddSecret(code);
    } else {
      Log::Error("ERROR >>>>>>>>>>>>>>>>>>" + Shown(saved));
    }
  }
  LoginWithCode(code, std::move(callback));
}

void LoginSystem::RestoreUser(const std::string& code, Callback callback) {
  AddSecret(code);
  LoginWithCode(code, std::move(callback));
}

void LoginSystem::loginNewUser(Callback callback) {
  const Common c = ReadCommon();
  Post("new-user", "newUser", "udid={0}&pf={1}&dev={2}&osver={3}&appver={4}",
       {{c.udid}, {c.platform}, {c.device}, {c.osVersion}, {c.appVersion}}, std::move(callback));
}

void LoginSystem::UploadUserData(const std::string& userid, const std::string& accesToken,
                                 const std::string& code) {
  AddSecret(code);
  AddSecret(accesToken);
  const Common c = ReadCommon();
  Post("report-data", "common",
       "userid={0}&code={1}&udid={2}&pf={3}&dev={4}&osver={5}&appver={6}&token={7}",
       {{StringEscapeURL(userid)},
        {StringEscapeURL(code), true},
        {c.udid},
        {c.platform},
        {c.device},
        {c.osVersion},
        {c.appVersion},
        {StringEscapeURL(accesToken), true}},
       Callback{});
}

engine::Routine LoginSystem::PostRequest(std::string url, std::string jsonString,
                                         Callback callback) {
  // The routine may run on another component (a script chooses) and outlive this one.
  const std::weak_ptr<LoginSystem> self = std::static_pointer_cast<LoginSystem>(shared_from_this());
  if (!IsHttps(url)) {
    Log::Error("LoginSystem: refused an account service URL that is not https: " + url);
    co_await engine::NextFrame{};  // callbacks always come after the call has returned
    if (callback) callback(std::nullopt);
    co_return;
  }
  auto fields = GetFormData(jsonString);
  auto req = engine::WebRequest::PostForm(url, fields);
  req->SetMaxBytes(kMaxAnswerBytes);  // before the next frame: from the first byte
  co_await engine::UntilDone(req);

  const std::string& text = req->Text();
  AddSecretsOf(text);
  if (!req->Error().empty()) {
    Log::Error(req->Error() + "\n" + WithCredentialsMasked(text));
    if (callback) callback(std::nullopt);
    co_return;
  }
  Log::Info(">>>>>>>>>>>>>>>>>>" + WithCredentialsMasked(text));
  if (text.size() < 2) co_return;
  if (auto me = self.lock(); me && me->IsAlive()) me->GetMessageAction(text);
  if (callback) callback(text);
}

void LoginSystem::GetMessageAction(const std::string& message) {
  const auto json = nlohmann::json::parse(message, nullptr, /*allow_exceptions=*/false);
  bool carriesAccount = false;
  if (json.is_object()) {
    if (auto it = json.find("userid"); it != json.end() && it->is_number()) {
      if (it->is_number_unsigned()) {
        m_UserId = std::to_string(it->get<uint64_t>());
        carriesAccount = true;
      } else if (it->is_number_integer()) {
        m_UserId = std::to_string(it->get<int64_t>());
        carriesAccount = true;
      } else if (const double d = it->get<double>(); std::isfinite(d) && std::fabs(d) < 9.2e18) {
        m_UserId = std::to_string(static_cast<int64_t>(d));
        carriesAccount = true;
      }
    }
    if (auto it = json.find("code"); it != json.end() && it->is_string()) {
      m_RestoreCode = it->get<std::string>();
      AddSecret(*m_RestoreCode);
      carriesAccount = true;
    }
    if (auto it = json.find("token"); it != json.end() && it->is_string()) {
      m_Token = it->get<std::string>();
      AddSecret(*m_Token);
    }
  }
  // An answer that names no account (a bare "ok" to a report) must not overwrite the
  // saved restore code with ";": that would lose the account on this device.
  if (!carriesAccount) return;
  auto& prefs = Owner().GetEngine().Service<engine::Preferences>();
  prefs.SetString(restroekey, m_UserId.value_or("") + ";" + m_RestoreCode.value_or(""));
  // Losing the restore code loses the account on this device: wait until it is on disk.
  prefs.Save();
}

}  // namespace eh::net
