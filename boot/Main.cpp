#include "boot/Main.h"

#include <charconv>
#include <filesystem>
#include <regex>

#include <fmt/format.h>

#include "boot/App.h"
#include "boot/HotFixMain.h"
#include "boot/MainValue.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/WebRequest.h"
#include "util/CoreHelper.h"

namespace eh::boot {

using engine::Engine;
using engine::Log;
using util::CoreHelper;

std::string MainValue::Version() {
  return fmt::format("{0}.{1}.{2}", VersionMajor, VersionMinor, VersionRevision);
}

std::string MainValue::GetHotfixPathRoot() {
  return CoreHelper::CombinePath(
      {Engine::Current().config().persistentDataPath.string(), HotfixPath});
}

void Main::ResetForTests() {
  bFirst = true;
  clearOldHotfix = false;
  runHotfix = false;
  ConstValue::ResetForTests();
}

void Main::Start() {
  ConstValue::Init();
  Engine& engine = gameObject().engine();
  if (!bFirst) {
    engine.Destroy(gameObject());
    return;
  }
  bFirst = false;
  if (!ConstValue::IsSimulateMode() || engine.config().isEditor) {
    LoadHotfix();
    return;
  }
  StartRoutine(CheckPackageVersion([this] { LoadHotfix(); }));
}

namespace {

bool ParseInt32(const std::string& s, int& out) {
  const char* end = s.data() + s.size();
  auto [p, ec] = std::from_chars(s.data(), end, out);
  return ec == std::errc() && p == end && !s.empty();
}

}  // namespace

void Main::SplitVersion(const std::optional<std::string>& version, int& minorVersion,
                        int& majorVersion) {
  minorVersion = 0;
  majorVersion = 0;
  if (!version) return;
  static const std::regex pair(R"((\d+)[ \t]+(\d+))");
  std::smatch m;
  std::string g1, g2;
  try {
    if (std::regex_search(*version, m, pair)) {
      g1 = m[1].str();
      g2 = m[2].str();
    }
  } catch (const std::regex_error&) {
    return;  // an engine failure counts as no version
  }
  int minor = 0, major = 0;
  if (!ParseInt32(g1, minor) || !ParseInt32(g2, major)) return;
  minorVersion = minor;
  majorVersion = major;
}

engine::Routine Main::CheckPackageVersion(std::function<void()> act) {
  Engine& engine = gameObject().engine();
  const std::string url =
      fmt::format("{0}/{1}", engine.config().assetsPath.string(), MainValue::VersionFileName);
  auto request = engine::WebRequest::Get(url);
  co_await engine::WaitFor(request);

  // A failed request leaves an empty body, which parses as 0/0: no check then.
  int pm = 0, pM = 0;
  SplitVersion(request->text(), pm, pM);
  if (pm != 0 && pM != 0) {
    const std::string root = MainValue::GetHotfixPathRoot();
    const std::string file = CoreHelper::CombinePath({root, MainValue::VersionFileName});
    const std::optional<std::string> updateText = CoreHelper::TryReadFile(file);
    int um = 0, uM = 0;
    SplitVersion(updateText, um, uM);
    const bool stale = um == 0 || uM == 0 || pM > uM || (pM == uM && pm > um);
    if (stale) {
      // A failed wipe must not keep the game from starting: log it and go on.
      try {
        CoreHelper::DeleteDirectory(root);
        if (!std::filesystem::is_directory(root)) CoreHelper::CreateDirectory(root);
      } catch (const std::exception& e) {
        Log::Error(e.what());
      }
      clearOldHotfix = true;
    }
  }
  if (act) act();
}

void Main::LoadHotfix() {
  Log::Info("LoadHotfix");
  Engine& engine = gameObject().engine();
  engine.CreateGameObject("Hotfix").AddComponent<HotFixMain>();
  engine.Destroy(gameObject());
}

void Main::ReLoadHotfix(script::HostDictionaryPtr hotfixParam) {
  if (hotfixParam && hotfixParam->GetBool("runHotfix").value_or(false) && !runHotfix) {
    runHotfix = true;
    Engine::Current().CreateGameObject("ReHotfix").AddComponent<HotFixMain>();
    return;
  }
  if (hotfixParam) {
    // Anything but a boolean under "runHotfix" reads as false; say so, since the
    // scripts were told only booleans belong there.
    if (const auto* v = hotfixParam->Find("runHotfix");
        v && !std::holds_alternative<bool>(*v) && !std::holds_alternative<std::monostate>(*v))
      Log::Warning("hotfixParam.runHotfix is not a boolean; read as false");
    if (runHotfix) hotfixParam->Set("runHotfix", true);
  }
  LoadApp(std::move(hotfixParam));
}

void Main::LoadApp(script::HostDictionaryPtr hotfixParam) {
  Log::Info(fmt::format("{0:.3f}\tCreate App", CoreHelper::CurrentUnixTime() / 1000.0));
  auto& app = Engine::Current().CreateGameObject("App").AddComponent<App>();
  if (clearOldHotfix) {
    if (!hotfixParam) hotfixParam = std::make_shared<script::HostDictionary>();
    hotfixParam->Set("runHotfix", true);
  }
  app.luaParam = std::move(hotfixParam);
}

}  // namespace eh::boot
