// CoreHelper: the operations that go through the engine (log, scene objects, resources,
// preferences) and through the platform's services (device facts, clipboard, URLs).
#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/Object.h"
#include "engine/Preferences.h"
#include "engine/Resources.h"
#include "engine/platform/Clipboard.h"
#include "engine/platform/DeviceInfo.h"
#include "engine/platform/UrlLauncher.h"
#include "util/CoreHelper.h"

namespace eh::util {

namespace {

// Forwards CoreHelper calls to the engine. Log lines go straight to engine::Log, while resources,
// preferences and platform services are looked up through Engine::Current() on each call, so
// nothing is cached and an engine must be current. Scene queries work only from the pointer they
// are given. OpenURL alone filters its input first, by the scheme test here.
bool HasOpenableScheme(std::string_view url) {
  size_t colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme(url.substr(0, colon));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (scheme == "mailto") return true;
  // "http:page" is refused because "page" does not start with "//"; "mailto:x" has already passed
  // without it.
  return (scheme == "http" || scheme == "https") && url.substr(colon + 1).starts_with("//");
}

}  // namespace

void CoreHelper::Log(std::string_view s) {
  engine::Log::Info(s);
}
void CoreHelper::LogWarning(std::string_view s) {
  engine::Log::Warning(s);
}
void CoreHelper::LogError(std::string_view s) {
  engine::Log::Error(s);
}

bool CoreHelper::IsNull(const engine::SceneObject* obj) {
  // The null test comes first, so IsAlive is never called through a null pointer.
  return obj && obj->IsAlive();
}
bool CoreHelper::IsNull(const engine::Component* obj) {
  return obj && obj->IsAlive();
}

engine::Component* CoreHelper::GetComponent(const engine::SceneObject* obj, std::string_view name) {
  if (!obj) throw CoreHelperError("GetComponent: the object is null");
  if (!obj->IsAlive()) return nullptr;
  return obj->GetComponent(name);
}

engine::Component* CoreHelper::GetComponent(const engine::Transform* transform,
                                            std::string_view name) {
  if (!transform) throw CoreHelperError("GetComponent: the transform is null");
  if (!transform->IsAlive()) return nullptr;
  // The owner is asked for only once the transform is known to be alive; the object overload then
  // checks the owner's own liveness.
  return GetComponent(&transform->Owner(), name);
}

std::optional<std::string> CoreHelper::ResourcesLoadText(const std::string& filename) {
  return engine::Engine::Current().Service<engine::Resources>().LoadText(filename);
}

std::string CoreHelper::DeviceModel() {
  return engine::Engine::Current().Platform<engine::DeviceInfo>().Model();
}

void CoreHelper::CopyToClipboard(const std::string& str) {
  engine::Engine::Current().Platform<engine::Clipboard>().SetText(str);
}

std::string CoreHelper::GetPlayerPrefsString(const std::string& key) {
  // Callers cannot tell an unset key from a stored empty text.
  return engine::Engine::Current().Service<engine::Preferences>().GetString(key).value_or("");
}

void CoreHelper::SetPlayerPrefsString(const std::string& key, const std::string& value) {
  engine::Engine::Current().Service<engine::Preferences>().SetString(key, value);
}

void CoreHelper::ClearAllPlayerPrefs() {
  engine::Engine::Current().Service<engine::Preferences>().DeleteAll();
}

void CoreHelper::OpenURL(const std::string& url) {
  // Logged before the scheme test, so refused URLs show up in the log too.
  engine::Log::Info(fmt::format("OpenURL: {}", url));
  // Only web and mail links: anything else (file:, javascript:, an option-like text)
  // could make the opener run or reveal something local.
  if (!HasOpenableScheme(url)) {
    engine::Log::Warning("OpenURL: only http, https and mailto URLs are opened");
    // A refusal raises nothing; the warning is its only sign.
    return;
  }
  engine::Engine::Current().Platform<engine::UrlLauncher>().Open(url);
}

}  // namespace eh::util
