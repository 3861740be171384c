#include "platform/simulator/DeviceProfile.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

namespace eh::platform {
namespace {

using nlohmann::json;

// Because this never returns, callers can go on as if the check had passed, and ReadCode can end
// without a return value. The message names the innermost key only, such as "openId" rather than
// its path.
[[noreturn]] void Bad(const std::string& key, const std::string& want) {
  throw DeviceProfileError("device profile: \"" + key + "\" must be " + want);
}

// A missing key leaves out as it was, which is how defaults survive. A key that is present but
// null is not missing: it fails to convert to text or a number and is reported.
template <class T>
void Read(const json& j, const char* key, T& out, const char* want) {
  auto it = j.find(key);
  if (it == j.end()) return;
  try {
    out = it->template get<T>();
  } catch (const json::exception&) {
    Bad(key, want);
  }
}

// An integer key, within [lo, hi]: a fraction, a text or a number out of range names the
// key and the range (JSON's numbers would otherwise be cut or wrapped silently).
void ReadInt(const json& j, const char* key, int& out, int64_t lo, int64_t hi) {
  auto it = j.find(key);
  if (it == j.end()) return;
  const std::string want = "an integer from " + std::to_string(lo) + " to " + std::to_string(hi);
  if (!it->is_number_integer()) Bad(key, want);
  if (it->is_number_unsigned()) {  // every integer from 0 up reads as unsigned
    const uint64_t v = it->get<uint64_t>();
    if (v > static_cast<uint64_t>(hi) || static_cast<int64_t>(v) < lo) Bad(key, want);
  } else if (const int64_t v = it->get<int64_t>(); v < lo || v > hi) {
    Bad(key, want);
  }
  out = static_cast<int>(it->get<int64_t>());
}

// Edit distance, for the nearest known key of a misspelt one.
size_t Distance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t up = row[j];
      const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                        std::tolower(static_cast<unsigned char>(b[j - 1]));
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (same ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

// Every key of the object must be one of `known` (`where` names the object for the
// message): a profile's typo would otherwise silently keep the default phone's value.
void OnlyKnownKeys(const json& j, const char* where, std::initializer_list<const char*> known) {
  if (!j.is_object()) return;
  for (const auto& [key, value] : j.items()) {
    bool found = false;
    const char* nearest = nullptr;
    size_t best = SIZE_MAX;
    for (const char* k : known) {
      if (key == k) found = true;
      const size_t d = Distance(key, k);
      if (d < best) best = d, nearest = k;
    }
    if (found) continue;
    std::string msg = "device profile: unknown key \"" + key + "\"" +
                      (*where ? std::string(" in \"") + where + "\"" : "");
    if (nearest && best <= std::max<size_t>(2, key.size() / 3))
      msg += ": did you mean \"" + std::string(nearest) + "\"?";
    throw DeviceProfileError(msg);
  }
}

// Two digits make a byte, so the length must be even: "0aFF" passes, "abc" does not. An empty text
// passes.
bool IsHex(const std::string& s) {
  if (s.size() % 2) return false;
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

DeviceProfile::GoogleAccount ReadGoogleAccount(const json& a, const char* key) {
  const std::string want = "{\"id\": text, \"idToken\": text or null}";
  if (!a.is_object() || !a.contains("id") || !a["id"].is_string()) Bad(key, want);
  OnlyKnownKeys(a, key, {"id", "idToken"});
  DeviceProfile::GoogleAccount out{a["id"].get<std::string>(), std::nullopt};
  if (auto t = a.find("idToken"); t != a.end() && !t->is_null()) {
    if (!t->is_string()) Bad(key, want);
    out.idToken = t->get<std::string>();
  }
  return out;
}

// A status code given by name or as a number.
int ReadCode(const json& j, const char* key,
             std::initializer_list<std::pair<const char*, int>> names) {
  // A whole number is taken as it stands, even if no name maps to it. A fraction such as 1.5
  // matches neither form and is rejected.
  if (j.is_number_integer()) return j.get<int>();
  if (j.is_string())
    for (const auto& [n, v] : names)
      if (j.get<std::string>() == n) return v;
  // The error lists the accepted names, so for "consume" it reads: must be "success" or a status
  // code.
  std::string want;
  for (const auto& [n, v] : names) want += std::string(want.empty() ? "" : ", ") + "\"" + n + "\"";
  Bad(key, want + " or a status code");
}

void ReadGoogle(const json& g, DeviceProfile::Google& out) {
  if (!g.is_object()) Bad("google", "an object");
  OnlyKnownKeys(g, "google", {"signedIn", "silentSignIn", "signInScreen"});
  if (auto it = g.find("signedIn"); it != g.end())
    out.signedIn = it->is_null() ? std::nullopt : std::optional(ReadGoogleAccount(*it, "signedIn"));
  Read(g, "silentSignIn", out.silentSignIn, "\"now\", \"later\" or \"fail\"");
  if (out.silentSignIn != "now" && out.silentSignIn != "later" && out.silentSignIn != "fail")
    Bad("silentSignIn", "\"now\", \"later\" or \"fail\"");
  if (auto it = g.find("signInScreen"); it != g.end()) {
    if (it->is_string() && it->get<std::string>() == "cancel")
      out.signInScreen.reset();
    else
      out.signInScreen = ReadGoogleAccount(*it, "signInScreen");
  }
}

void ReadHuawei(const json& h, DeviceProfile::Huawei& out) {
  if (!h.is_object()) Bad("huawei", "an object");
  OnlyKnownKeys(h, "huawei",
                {"signedIn", "account", "signInScreen", "products", "ownedPurchases", "store"});
  Read(h, "signedIn", out.signedIn, "true or false");
  if (auto it = h.find("account"); it != h.end()) {
    if (!it->is_object()) Bad("account", "an object of texts");
    OnlyKnownKeys(*it, "account",
                  {"openId", "displayName", "idToken", "accessToken", "authorizationCode"});
    Read(*it, "openId", out.openId, "text");
    Read(*it, "displayName", out.displayName, "text");
    Read(*it, "idToken", out.idToken, "text");
    Read(*it, "accessToken", out.accessToken, "text");
    Read(*it, "authorizationCode", out.authorizationCode, "text");
  }
  if (auto it = h.find("signInScreen"); it != h.end()) {
    if (!it->is_string() || (*it != "signIn" && *it != "cancel"))
      Bad("signInScreen", "\"signIn\" or \"cancel\"");
    out.signInScreenSignsIn = *it == "signIn";
  }
  if (auto it = h.find("products"); it != h.end()) {
    const char* want = "a list of {\"id\", \"price\", \"currency\"} texts";
    if (!it->is_array()) Bad("products", want);
    for (const json& e : *it) {
      if (!e.is_object() || !e.contains("id") || !e.contains("price") || !e.contains("currency") ||
          !e["id"].is_string() || !e["price"].is_string() || !e["currency"].is_string())
        Bad("products", want);
      OnlyKnownKeys(e, "products", {"id", "price", "currency"});
      out.products.push_back({e["id"].get<std::string>(), e["price"].get<std::string>(),
                              e["currency"].get<std::string>()});
    }
  }
  if (auto it = h.find("ownedPurchases"); it != h.end()) {
    const char* want = "a list of {\"data\", \"signature\"} texts";
    if (!it->is_array()) Bad("ownedPurchases", want);
    for (const json& e : *it) {
      if (!e.is_object() || !e.contains("data") || !e.contains("signature") ||
          !e["data"].is_string() || !e["signature"].is_string())
        Bad("ownedPurchases", want);
      OnlyKnownKeys(e, "ownedPurchases", {"data", "signature"});
      out.ownedPurchases.push_back(
          {e["data"].get<std::string>(), e["signature"].get<std::string>()});
    }
  }
  if (auto it = h.find("store"); it != h.end()) {
    if (!it->is_object()) Bad("store", "an object");
    OnlyKnownKeys(*it, "store", {"ready", "consume", "purchaseScreen"});
    if (auto r = it->find("ready"); r != it->end())
      out.ready = ReadCode(*r, "ready",
                           {{"ready", 0},
                            {"notSignedIn", kHuaweiNotSignedIn},
                            {"regionNotServed", kHuaweiRegionNotServed}});
    if (auto c = it->find("consume"); c != it->end())
      out.consume = ReadCode(*c, "consume", {{"success", 0}});
    if (auto s = it->find("purchaseScreen"); s != it->end()) {
      if (!s->is_string() || (*s != "success" && *s != "cancel" && *s != "noResolution"))
        Bad("purchaseScreen", "\"success\", \"cancel\" or \"noResolution\"");
      out.purchaseScreen = s->get<std::string>();
    }
  }
}

}  // namespace

DeviceProfile ParseDeviceProfile(const std::string& text) {
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded()) throw DeviceProfileError("device profile: not valid JSON");
  if (!j.is_object()) throw DeviceProfileError("device profile: the top level must be an object");
  OnlyKnownKeys(j, "",
                {"apiLevel",
                 "device",
                 "locale",
                 "package",
                 "installedPackages",
                 "failInstalledPackageAt",
                 "playServicesStatus",
                 "pushToken",
                 "tokenRefreshes",
                 "dialogPresses",
                 "intentExtras",
                 "resourceStrings",
                 "screen",
                 "firstNotificationId",
                 "clockRate",
                 "fail",
                 "google",
                 "huawei",
                 "vendorCallbacks",
                 "ads",
                 "support"});
  DeviceProfile p;
  ReadInt(j, "apiLevel", p.apiLevel, 1, 99);
  if (auto it = j.find("device"); it != j.end()) {
    if (!it->is_object()) Bad("device", "an object of texts");
    OnlyKnownKeys(*it, "device", {"name", "model", "manufacturer"});
    if (auto n = it->find("name"); n != it->end()) {
      if (!n->is_string()) Bad("name", "text");
      p.deviceName = n->get<std::string>();
    }
    Read(*it, "model", p.model, "text");
    Read(*it, "manufacturer", p.manufacturer, "text");
  }
  if (auto it = j.find("locale"); it != j.end()) {
    if (!it->is_string()) Bad("locale", "text such as \"de_AT\"");
    const std::string l = it->get<std::string>();
    const auto cut = l.find_first_of("_-");
    p.language = l.substr(0, cut);
    p.country = cut == std::string::npos ? "" : l.substr(cut + 1);
  }
  if (auto it = j.find("package"); it != j.end()) {
    if (!it->is_object()) Bad("package", "an object");
    const json& pk = *it;
    OnlyKnownKeys(pk, "package",
                  {"name", "version", "versionCode", "label", "metaData", "signatures"});
    Read(pk, "name", p.packageName, "text");
    Read(pk, "version", p.versionName, "text");
    ReadInt(pk, "versionCode", p.versionCode, 0, INT32_MAX);
    Read(pk, "label", p.label, "text");
    if (auto m = pk.find("metaData"); m != pk.end() && !m->is_null()) {
      if (!m->is_object()) Bad("metaData", "an object of texts, or null");
      std::map<std::string, std::string> meta;
      for (auto& [k, v] : m->items()) {
        if (!v.is_string()) Bad("metaData", "an object of texts, or null");
        meta[k] = v.get<std::string>();
      }
      p.metaData = std::move(meta);
    }
    Read(pk, "signatures", p.signatures, "a list of hexadecimal texts");
    for (const auto& s : p.signatures)
      if (!IsHex(s)) Bad("signatures", "a list of hexadecimal texts");
  }
  Read(j, "installedPackages", p.installedPackages, "a list of texts");
  ReadInt(j, "failInstalledPackageAt", p.failInstalledPackageAt, -1, INT32_MAX);
  ReadInt(j, "playServicesStatus", p.playServicesStatus, INT32_MIN, INT32_MAX);
  if (auto it = j.find("pushToken"); it != j.end() && !it->is_null()) {
    if (!it->is_string()) Bad("pushToken", "text or null");
    p.pushToken = it->get<std::string>();
  }
  if (auto it = j.find("tokenRefreshes"); it != j.end()) {
    if (!it->is_array()) Bad("tokenRefreshes", "a list of {\"at\": seconds, \"token\": text}");
    for (const json& e : *it) {
      if (!e.is_object() || !e.contains("at") || !e["at"].is_number() || !e.contains("token") ||
          !e["token"].is_string())
        Bad("tokenRefreshes", "a list of {\"at\": seconds, \"token\": text}");
      OnlyKnownKeys(e, "tokenRefreshes", {"at", "token"});
      p.tokenRefreshes.push_back({e["at"].get<double>(), e["token"].get<std::string>()});
    }
  }
  if (auto it = j.find("dialogPresses"); it != j.end()) {
    const char* want =
        "a list of {\"at\": seconds, \"button\": \"positive\", \"negative\", \"back\" or "
        "\"outside\"}";
    if (!it->is_array()) Bad("dialogPresses", want);
    for (const json& e : *it) {
      if (!e.is_object() || !e.contains("at") || !e["at"].is_number() || !e.contains("button") ||
          !e["button"].is_string())
        Bad("dialogPresses", want);
      const std::string b = e["button"].get<std::string>();
      if (b != "positive" && b != "negative" && b != "back" && b != "outside")
        Bad("dialogPresses", want);
      OnlyKnownKeys(e, "dialogPresses", {"at", "button"});
      p.dialogPresses.push_back({e["at"].get<double>(), b});
    }
  }
  Read(j, "intentExtras", p.intentExtras, "an object of texts");
  Read(j, "resourceStrings", p.resourceStrings, "an object of texts");
  if (auto it = j.find("screen"); it != j.end()) {
    if (!it->is_object()) Bad("screen", "an object");
    OnlyKnownKeys(*it, "screen", {"width", "height", "keyboardHeight"});
    ReadInt(*it, "width", p.screenWidth, 1, 16384);
    ReadInt(*it, "height", p.screenHeight, 1, 16384);
    ReadInt(*it, "keyboardHeight", p.keyboardHeight, 0, p.screenHeight);
  }
  ReadInt(j, "firstNotificationId", p.firstNotificationId, 0, INT32_MAX - 1000000);
  Read(j, "clockRate", p.clockRate, "a positive number");
  if (!(p.clockRate > 0)) Bad("clockRate", "a positive number");
  Read(j, "fail", p.fail, "a list of call names");
  if (auto it = j.find("google"); it != j.end()) ReadGoogle(*it, p.google);
  if (auto it = j.find("huawei"); it != j.end()) ReadHuawei(*it, p.huawei);
  Read(j, "vendorCallbacks", p.vendorCallbacks, "\"vendor\" or \"ui\"");
  if (p.vendorCallbacks != "vendor" && p.vendorCallbacks != "ui")
    Bad("vendorCallbacks", "\"vendor\" or \"ui\"");
  for (const char* key : {"ads", "support"}) {
    auto it = j.find(key);
    if (it == j.end()) continue;
    if (!it->is_object()) Bad(key, "an object");
    (std::string(key) == "ads" ? p.ads : p.support) = it->dump();
  }
  return p;
}

DeviceProfile LoadDeviceProfile(const std::filesystem::path& file) {
  // Binary mode hands the bytes to the parser without newline translation. An unreadable file
  // raises the same exception type as bad content, so callers need only one handler.
  std::ifstream in(file, std::ios::binary);
  if (!in) throw DeviceProfileError("device profile: cannot read " + file.string());
  std::stringstream ss;
  ss << in.rdbuf();
  return ParseDeviceProfile(ss.str());
}

}  // namespace eh::platform
