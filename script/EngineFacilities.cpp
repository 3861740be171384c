#include "script/EngineFacilities.h"

#include <map>

#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/Preferences.h"
#include "engine/WebRequest.h"
#include "script/lua/Bind.h"
#include "script/lua/LuaRoutine.h"

namespace eh::script {
namespace {

using engine::Engine;
using engine::WebRequest;

// Tag types: the classes below have static members only.
struct Debug {};
struct Time {};
struct Application {};
struct PlayerPrefs {};

engine::Preferences& Prefs() { return Engine::Current().Service<engine::Preferences>(); }

}  // namespace

void BindEngineFacilities(LuaEnv& env) {
  BindClass<Debug>(env, "Debug")
      .StaticMethod("Log", [](const std::string& s) { engine::Log::Info(s); })
      .StaticMethod("LogWarning", [](const std::string& s) { engine::Log::Warning(s); })
      .StaticMethod("LogError", [](const std::string& s) { engine::Log::Error(s); });

  BindClass<Time>(env, "Time")
      .StaticProperty("time", [] { return Engine::Current().time(); })
      .StaticProperty("deltaTime", [] { return Engine::Current().deltaTime(); })
      .StaticProperty("frameCount", [] { return Engine::Current().frameCount(); })
      .StaticProperty("realtimeSinceStartup",
                      [] { return Engine::Current().realtimeSinceStartup(); });

  BindClass<Application>(env, "Application")
      .StaticMethod("Quit", [] { Engine::Current().Quit(); })
      .StaticProperty("platform", [] { return Engine::Current().config().platform; })
      .StaticProperty("isEditor", [] { return Engine::Current().config().isEditor; })
      .StaticProperty("persistentDataPath",
                      [] { return Engine::Current().config().persistentDataPath.string(); })
      .StaticProperty("streamingAssetsPath",
                      [] { return Engine::Current().config().assetsPath.string(); })
      .StaticProperty("dataPath", [] { return Engine::Current().config().dataPath.string(); })
      .StaticProperty(
          "targetFrameRate", [] { return Engine::Current().targetFrameRate(); },
          [](int fps) { Engine::Current().SetTargetFrameRate(fps); });

  BindClass<PlayerPrefs>(env, "PlayerPrefs")
      .StaticMethod("GetString",
                    [](const std::string& key, std::optional<std::string> fallback) {
                      return Prefs().GetString(key).value_or(fallback.value_or(""));
                    })
      .StaticMethod("SetString", [](const std::string& key, const std::string& value) {
        Prefs().SetString(key, value);
      })
      .StaticMethod("HasKey", [](const std::string& key) { return Prefs().HasKey(key); })
      .StaticMethod("DeleteKey", [](const std::string& key) { Prefs().DeleteKey(key); })
      .StaticMethod("DeleteAll", [] { Prefs().DeleteAll(); });

  BindClass<WebRequest>(env, "WebRequest")
      .Base<engine::AsyncOperation>()
      .StaticMethod("Get", [](const std::string& url) { return WebRequest::Get(url); })
      .StaticMethod("PostForm",
                    [](const std::string& url, const std::map<std::string, std::string>& form) {
                      std::vector<std::pair<std::string, std::string>> fields(form.begin(),
                                                                              form.end());
                      return WebRequest::PostForm(url, fields);
                    })
      .Property("isDone", [](const WebRequest& r) { return r.isDone(); })
      .Property("progress", [](const WebRequest& r) { return r.progress(); })
      .Property("url", [](const WebRequest& r) { return r.url(); })
      .Property("responseCode", [](const WebRequest& r) { return static_cast<int64_t>(r.responseCode()); })
      .Property("error", [](const WebRequest& r) { return r.error(); })
      .Property("text", [](const WebRequest& r) { return r.text(); })
      .Property("bytes", [](const WebRequest& r) { return Bytes(r.bytes()); })
      .Method("OnComplete",
              [](WebRequest& r, std::function<void(std::shared_ptr<WebRequest>)> fn) {
                r.OnComplete([fn = std::move(fn)](WebRequest& done) {
                  if (fn) fn(done.shared_from_this());
                });
              })
      .Method("Abort", [](WebRequest& r) { r.Abort(); });
}

}  // namespace eh::script
