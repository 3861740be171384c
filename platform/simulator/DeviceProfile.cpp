#include "platform/simulator/DeviceProfile.h"

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace eh::platform {
namespace {

using nlohmann::json;

[[noreturn]] void Bad(const std::string& key, const std::string& want) {
  throw DeviceProfileError("device profile: \"" + key + "\" must be " + want);
}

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

bool IsHex(const std::string& s) {
  if (s.size() % 2) return false;
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

DeviceProfile::GoogleAccount ReadGoogleAccount(const json& a, const char* key) {
  const std::string want = "{\"id\": text, \"idToken\": text or null}";
  if (!a.is_object() || !a.contains("id") || !a["id"].is_string()) Bad(key, want);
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
  if (j.is_number_integer()) return j.get<int>();
  if (j.is_string())
    for (const auto& [n, v] : names)
      if (j.get<std::string>() == n) return v;
  std::string want;
  for (const auto& [n, v] : names) want += std::string(want.empty() ? "" : ", ") + "\"" + n + "\"";
  Bad(key, want + " or a status code");
}

void ReadGoogle(const json& g, DeviceProfile::Google& out) {
  if (!g.is_object()) Bad("google", "an object");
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
  Read(h, "signedIn", out.signedIn, "true or false");
  if (auto it = h.find("account"); it != h.end()) {
    if (!it->is_object()) Bad("account", "an object of texts");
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
      out.ownedPurchases.push_back(
          {e["data"].get<std::string>(), e["signature"].get<std::string>()});
    }
  }
  if (auto it = h.find("store"); it != h.end()) {
    if (!it->is_object()) Bad("store", "an object");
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
  DeviceProfile p;
  Read(j, "apiLevel", p.apiLevel, "an integer");
  if (auto it = j.find("device"); it != j.end()) {
    if (!it->is_object()) Bad("device", "an object of texts");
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
    Read(pk, "name", p.packageName, "text");
    Read(pk, "version", p.versionName, "text");
    Read(pk, "versionCode", p.versionCode, "an integer");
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
  Read(j, "failInstalledPackageAt", p.failInstalledPackageAt, "an integer");
  Read(j, "playServicesStatus", p.playServicesStatus, "an integer");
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
      p.dialogPresses.push_back({e["at"].get<double>(), b});
    }
  }
  Read(j, "intentExtras", p.intentExtras, "an object of texts");
  Read(j, "resourceStrings", p.resourceStrings, "an object of texts");
  if (auto it = j.find("screen"); it != j.end()) {
    if (!it->is_object()) Bad("screen", "an object");
    Read(*it, "width", p.screenWidth, "an integer");
    Read(*it, "height", p.screenHeight, "an integer");
    Read(*it, "keyboardHeight", p.keyboardHeight, "an integer");
  }
  Read(j, "firstNotificationId", p.firstNotificationId, "an integer");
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
  std::ifstream in(file, std::ios::binary);
  if (!in) throw DeviceProfileError("device profile: cannot read " + file.string());
  std::stringstream ss;
  ss << in.rdbuf();
  return ParseDeviceProfile(ss.str());
}

}  // namespace eh::platform
