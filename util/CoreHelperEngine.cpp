// CoreHelper: the operations that go through the engine (log, scene objects, resources,
// device facts, clipboard, preferences) and opening a URL.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/Object.h"
#include "engine/Preferences.h"
#include "engine/Resources.h"
#include "util/CoreHelper.h"

namespace eh::util {

namespace {

std::mutex g_openerMu;
CoreHelper::UrlOpener g_opener;  // empty: the desktop opener

// The full path of an executable on PATH, or empty.
std::string FindOnPath(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (!path) return {};
  std::string_view rest = path;
  while (true) {
    size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    if (!dir.empty()) {
      std::string candidate = fmt::format("{}/{}", dir, name);
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (colon == std::string_view::npos) return {};
    rest.remove_prefix(colon + 1);
  }
}

// Runs "xdg-open <url>" detached: no shell, the URL as one argument. The intermediate
// child exits at once (and is reaped here) so the opener never becomes a zombie of ours.
// Between fork and exec only async-signal-safe calls are made.
void DesktopOpen(const std::string& url) {
  std::string opener = FindOnPath("xdg-open");
  if (opener.empty()) {
    engine::Log::Warning("OpenURL: no URL opener (xdg-open) on PATH");
    return;
  }
  const char* argv[] = {opener.c_str(), url.c_str(), nullptr};
  pid_t child = ::fork();
  if (child < 0) {
    engine::Log::Warning("OpenURL: cannot start the URL opener");
    return;
  }
  if (child == 0) {
    ::setsid();
    pid_t grandchild = ::fork();
    if (grandchild == 0) {
      ::execv(argv[0], const_cast<char* const*>(argv));
      ::_exit(127);
    }
    ::_exit(grandchild < 0 ? 1 : 0);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

bool HasOpenableScheme(std::string_view url) {
  size_t colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme(url.substr(0, colon));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (scheme == "mailto") return true;
  return (scheme == "http" || scheme == "https") && url.substr(colon + 1).starts_with("//");
}

}  // namespace

void CoreHelper::Log(std::string_view s) { engine::Log::Info(s); }
void CoreHelper::LogWarning(std::string_view s) { engine::Log::Warning(s); }
void CoreHelper::LogError(std::string_view s) { engine::Log::Error(s); }

bool CoreHelper::IsNull(const engine::GameObject* obj) { return obj && obj->IsAlive(); }
bool CoreHelper::IsNull(const engine::Component* obj) { return obj && obj->IsAlive(); }

engine::Component* CoreHelper::GetComponent(const engine::GameObject* obj, std::string_view name) {
  if (!obj) throw CoreHelperError("GetComponent: the object is null");
  if (!obj->IsAlive()) return nullptr;
  return obj->GetComponent(name);
}

engine::Component* CoreHelper::GetComponent(const engine::Transform* transform,
                                            std::string_view name) {
  if (!transform) throw CoreHelperError("GetComponent: the transform is null");
  if (!transform->IsAlive()) return nullptr;
  return GetComponent(&transform->gameObject(), name);
}

std::optional<std::string> CoreHelper::ResourcesLoadText(const std::string& filename) {
  return engine::Engine::Current().Service<engine::Resources>().LoadText(filename);
}

std::string CoreHelper::DeviceModel() { return engine::Engine::Current().config().deviceModel; }

void CoreHelper::CopyToClipboard(const std::string& str) {
  engine::Engine::Current().SetClipboard(str);
}

std::string CoreHelper::GetPlayerPrefsString(const std::string& key) {
  return engine::Engine::Current().Service<engine::Preferences>().GetString(key).value_or("");
}

void CoreHelper::SetPlayerPrefsString(const std::string& key, const std::string& value) {
  engine::Engine::Current().Service<engine::Preferences>().SetString(key, value);
}

void CoreHelper::ClearAllPlayerPrefs() {
  engine::Engine::Current().Service<engine::Preferences>().DeleteAll();
}

void CoreHelper::OpenURL(const std::string& url) {
  engine::Log::Info(fmt::format("OpenURL: {}", url));
  // Only web and mail links: anything else (file:, javascript:, an option-like text)
  // could make the opener run or reveal something local.
  if (!HasOpenableScheme(url)) {
    engine::Log::Warning("OpenURL: only http, https and mailto URLs are opened");
    return;
  }
  UrlOpener opener;
  {
    std::lock_guard lock(g_openerMu);
    opener = g_opener;
  }
  if (opener)
    opener(url);
  else
    DesktopOpen(url);
}

void CoreHelper::SetUrlOpener(UrlOpener opener) {
  std::lock_guard lock(g_openerMu);
  g_opener = std::move(opener);
}

void CoreHelper::ResetUrlOpener() { SetUrlOpener(nullptr); }

}  // namespace eh::util
