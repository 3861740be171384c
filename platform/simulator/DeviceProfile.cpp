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

}  // namespace

DeviceProfile ParseDeviceProfile(const std::string& text) {
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded()) throw DeviceProfileError("device profile: not valid JSON");
  if (!j.is_object()) throw DeviceProfileError("device profile: the top level must be an object");
  DeviceProfile p;
  Read(j, "apiLevel", p.apiLevel, "an integer");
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
      if (!e.is_object() || !e.contains("at") || !e["at"].is_number() || !e.contains("token") || !e["token"].is_string())
        Bad("tokenRefreshes", "a list of {\"at\": seconds, \"token\": text}");
      p.tokenRefreshes.push_back({e["at"].get<double>(), e["token"].get<std::string>()});
    }
  }
  if (auto it = j.find("dialogPresses"); it != j.end()) {
    const char* want = "a list of {\"at\": seconds, \"button\": \"positive\" or \"negative\"}";
    if (!it->is_array()) Bad("dialogPresses", want);
    for (const json& e : *it) {
      if (!e.is_object() || !e.contains("at") || !e["at"].is_number() || !e.contains("button") ||
          !e["button"].is_string())
        Bad("dialogPresses", want);
      const std::string b = e["button"].get<std::string>();
      if (b != "positive" && b != "negative") Bad("dialogPresses", want);
      p.dialogPresses.push_back({e["at"].get<double>(), b == "positive"});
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
  Read(j, "fail", p.fail, "a list of call names");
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
