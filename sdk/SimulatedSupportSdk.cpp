/*
 * Reads the help-desk account from JSON and builds the template whose objects carry that account
 * and a UI. The parsed settings go into the template and, when no UI is supplied, also into a
 * simulated one that records each open request. Objects made from one template share that UI, so
 * their requests end up in one list.
 */
#include "sdk/SimulatedSupportSdk.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "engine/Log.h"

namespace eh::sdk {
namespace {

using nlohmann::json;

[[noreturn]] void Bad(const std::string& key, const std::string& want) {
  throw SupportSettingsError("support settings: \"" + key + "\" must be " + want);
}

// A missing key leaves out unchanged; a present value that is not text, null included, is
// rejected.
void Text(const json& j, const char* key, std::string& out) {
  auto it = j.find(key);
  if (it == j.end()) return;
  if (!it->is_string()) Bad(key, "text");
  out = it->get<std::string>();
}

std::string Address(const SupportAccountSettings& s) {
  return s.helpDeskUrl.empty() ? "(no help-desk address set)" : s.helpDeskUrl;
}

}  // namespace

SupportAccountSettings ParseSupportSettings(const std::string& text) {
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object())
    throw SupportSettingsError("support settings: must be a JSON object");
  SupportAccountSettings s;
  Text(j, "applicationId", s.applicationId);
  Text(j, "clientId", s.clientId);
  Text(j, "helpDeskUrl", s.helpDeskUrl);
  Text(j, "locale", s.locale);
  // The SDK sends the account's client id to this address: plain http would expose it.
  if (!s.helpDeskUrl.empty() && s.helpDeskUrl.rfind("https://", 0) != 0)
    Bad("helpDeskUrl", "an https:// address");
  if (auto it = j.find("commonTags"); it != j.end()) {
    if (!it->is_array()) Bad("commonTags", "a list of texts");
    for (const json& t : *it) {
      if (!t.is_string()) Bad("commonTags", "a list of texts");
      s.commonTags.push_back(t.get<std::string>());
    }
  }
  return s;
}

void SimulatedSupportUi::OpenHelpCenter() {
  records_.push_back("OpenHelpCenter");
  if (logLines_)
    engine::Log::Info(
        fmt::format("[device] help center opened: {} ({})", Address(settings_), settings_.locale));
}

// The record holds only the tags passed in; the account's common tags show up in the log line
// alone.
void SimulatedSupportUi::OpenSupportRequest(const std::string& tags) {
  records_.push_back(fmt::format("OpenSupportRequest tags=\"{}\"", tags));
  if (logLines_)
    engine::Log::Info(
        fmt::format("[device] support request form opened: {} tags \"{}\" (common tags {})",
                    Address(settings_), tags, fmt::join(settings_.commonTags, ",")));
}

std::shared_ptr<ObjectTemplate> MakeSupportSdkTemplate(SupportAccountSettings settings,
                                                       std::shared_ptr<SupportUi> ui,
                                                       bool logLines) {
  // Has to run before settings is moved into the lambda below, or the UI would get emptied values.
  // logLines matters only for a UI made here.
  if (!ui) ui = std::make_shared<SimulatedSupportUi>(settings, logLines);
  auto t = std::make_shared<ObjectTemplate>();
  t->name = "HelpDesk";
  // The lambda owns the settings and a share of the UI, so the template stays usable after this
  // function returns and can be instantiated repeatedly.
  t->instantiate = [settings = std::move(settings),
                    ui = std::move(ui)](engine::Engine& e) -> engine::SceneObject& {
    engine::SceneObject& obj = e.CreateSceneObject("HelpDesk");
    obj.AddComponent<SupportSdkMain>(settings, ui);
    return obj;
  };
  return t;
}

}  // namespace eh::sdk
