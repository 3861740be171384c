#include "boot/Main.h"

#include <charconv>
#include <filesystem>
#include <string_view>

#include <fmt/format.h>

#include "boot/App.h"
#include "boot/HotFixMain.h"
#include "boot/MainValue.h"
#include "engine/ArchiveSignature.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/WebRequest.h"
#include "script/LuaMainBase.h"
#include "script/ScriptKey.h"
#include "util/CoreHelper.h"

namespace eh::boot {

using engine::Engine;
using engine::Log;
using util::CoreHelper;

std::string MainValue::Version() {
  return fmt::format("{0}.{1}.{2}", VersionMajor, VersionMinor, VersionRevision);
}

script::ScriptPaths MainValue::Paths() {
  const auto& config = Engine::Current().Config();
  script::ScriptPaths paths{GetHotfixPathRoot(), LuaCodeFileName, VersionFileName};
  // The packaged assets are a folder on this host, read as the boot check reads them.
  int minor = 0, major = 0;
  Main::SplitVersion(CoreHelper::TryReadFile((config.packagedAssetsDir / VersionFileName).string()),
                     minor, major);
  if (minor != 0 && major != 0) paths.packagedVersion = engine::ArchiveVersion{minor, major};
  paths.highestRunFile =
      CoreHelper::CombinePath({config.persistentDataDir.string(), HighestRunFileName});
  return paths;
}

std::string MainValue::GetHotfixPathRoot() {
  return CoreHelper::CombinePath(
      {Engine::Current().Config().persistentDataDir.string(), HotfixPath});
}

void Main::ResetForTests() {
  bFirst = true;
  clearOldHotfix = false;
  runHotfix = false;
  ConstValue::ResetForTests();
}

void Main::Start() {
  ConstValue::Init();
  Engine& engine = Owner().GetEngine();
  if (!bFirst) {
    engine.Destroy(Owner());
    return;
  }
  bFirst = false;
  if (!ConstValue::IsSimulateMode() || engine.Config().isEditor) {
    LoadHotfix();
    return;
  }
  StartRoutine(CheckPackageVersion([this] { LoadHotfix(); }));
}

namespace {

// The version the update's archive is signed with, when the package has a key and the
// archive's manifest verifies with it and carries one.
std::optional<engine::ArchiveVersion> SignedUpdateVersion(Engine& engine, const std::string& root) {
  const std::string archive = CoreHelper::CombinePath({root, "assets", MainValue::LuaCodeFileName});
  if (!std::filesystem::is_regular_file(archive)) return std::nullopt;
  const engine::ArchiveCheck check = engine.Service<script::ScriptKey>().UpdateCheck();
  if (!check.requireSigned || !check.key) return std::nullopt;
  const auto release = engine::ReadSignedRelease(archive, *check.key);
  return release ? release->version : std::nullopt;
}

bool ParseInt32(std::string_view s, int& out) {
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
  // One pass over the text, never revisiting a character: the update's version file is
  // written from what a server sent, so its size is not ours to choose. This finds what
  // the first match of "(\d+)[ \t]+(\d+)" would: a match can only start at the head of
  // a digit run, and takes that whole run, the blanks after it and the next whole run.
  const std::string& s = *version;
  const size_t n = s.size();
  auto digit = [&](size_t i) { return i < n && s[i] >= '0' && s[i] <= '9'; };
  auto blank = [&](size_t i) { return i < n && (s[i] == ' ' || s[i] == '\t'); };
  size_t i = 0;
  while (i < n) {
    if (!digit(i)) {
      ++i;
      continue;
    }
    const size_t firstBegin = i;
    while (digit(i)) ++i;
    const size_t firstEnd = i;
    while (blank(i)) ++i;
    if (i == firstEnd || !digit(i)) continue;  // no blank, or no second run: look on
    const size_t secondBegin = i;
    while (digit(i)) ++i;
    int minor = 0, major = 0;
    const std::string_view text = s;
    if (!ParseInt32(text.substr(firstBegin, firstEnd - firstBegin), minor) ||
        !ParseInt32(text.substr(secondBegin, i - secondBegin), major))
      return;  // the first pair decides, even when a number does not fit
    minorVersion = minor;
    majorVersion = major;
    return;
  }
}

engine::Routine Main::CheckPackageVersion(std::function<void()> act) {
  Engine& engine = Owner().GetEngine();
  const std::string url = fmt::format("{0}/{1}", engine.Config().packagedAssetsDir.string(),
                                      MainValue::VersionFileName);
  auto request = engine::WebRequest::Get(url);
  co_await engine::UntilDone(request);

  // A failed request leaves an empty body, which parses as 0/0: no check then.
  int pm = 0, pM = 0;
  SplitVersion(request->Text(), pm, pM);
  if (pm != 0 && pM != 0) {
    const std::string root = MainValue::GetHotfixPathRoot();
    const std::string file = CoreHelper::CombinePath({root, MainValue::VersionFileName});
    const std::optional<std::string> updateText = CoreHelper::TryReadFile(file);
    int um = 0, uM = 0;
    SplitVersion(updateText, um, uM);
    // With a key, the version signed into the update decides: version.txt is written from
    // what a server said, so a label such as "99 99" would keep any update over every
    // later package. An update without a signed version is refused when it loads.
    if (const auto signedVersion = SignedUpdateVersion(engine, root)) {
      um = signedVersion->minor;
      uM = signedVersion->major;
    }
    const bool stale = um == 0 || uM == 0 || pM > uM || (pM == uM && pm > um);
    if (stale) {
      // A failed wipe must not keep the game from starting: log it and go on.
      try {
        // The update directory is a folder of ours: a link in its place (to a folder, a
        // file or nothing) goes as a link, what it names left alone, and a folder is made.
        std::error_code ec;
        if (std::filesystem::is_symlink(std::filesystem::symlink_status(root, ec)))
          CoreHelper::DeleteFile(root);
        CoreHelper::DeleteDirectory(root);
        if (!std::filesystem::is_directory(root)) CoreHelper::CreateDirectory(root);
      } catch (const std::exception& e) {
        Log::Error(e.what());
      }
      clearOldHotfix = true;
    } else {
      // An install killed during its rename leaves a temporary copy the size of the
      // archive; nothing else ever removes it.
      CoreHelper::RemoveStaleTempFiles(root);
    }
  }
  if (act) act();
}

void Main::LoadHotfix() {
  Log::Info("LoadHotfix");
  Engine& engine = Owner().GetEngine();
  engine.CreateSceneObject("Hotfix").AddComponent<HotFixMain>();
  engine.Destroy(Owner());
}

namespace {

// A game loaded while one runs replaces it: the running application host goes first, and
// with it (its destroy hook disposes the environment) everything its scripts made. Inside
// a frame it goes at the frame's end, before the new host starts on the next one.
void TearDownRunningApp(Engine& engine) {
  for (const auto& obj : engine.Objects())
    if (obj->IsAlive() && obj->GetComponent<App>()) engine.Destroy(*obj);
}

}  // namespace

void Main::ReLoadHotfix(engine::HostDictionaryPtr hotfixParam) {
  // The chain's objects are the host's, even when a script asks for the reload.
  engine::CreatorScope host(0);
  TearDownRunningApp(Engine::Current());
  if (hotfixParam && hotfixParam->GetBool("runHotfix").value_or(false) && !runHotfix) {
    runHotfix = true;
    Engine::Current().CreateSceneObject("ReHotfix").AddComponent<HotFixMain>();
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

bool Main::RestartFromHotfixStage() {
  Engine& engine = Engine::Current();
  if (engine.Find("Main")) return false;
  engine::CreatorScope host(0);
  for (const auto& obj : engine.Objects()) {
    const std::string& name = obj->Name();
    if (name == "App" || name == "Hotfix" || name == "ReHotfix") engine.Destroy(*obj);
  }
  // The new chain may ask for its second pass again; the boot's wipe stays as it was.
  runHotfix = false;
  Log::Info("Reloading the scripts from the hotfix stage");
  engine.CreateSceneObject("Hotfix").AddComponent<HotFixMain>();
  return true;
}

void Main::LoadApp(engine::HostDictionaryPtr hotfixParam) {
  Log::Info(fmt::format("{0:.3f}\tCreate App", CoreHelper::CurrentUnixTime() / 1000.0));
  auto& app = Engine::Current().CreateSceneObject("App").AddComponent<App>();
  if (clearOldHotfix) {
    if (!hotfixParam) hotfixParam = std::make_shared<engine::HostDictionary>();
    hotfixParam->Set("runHotfix", true);
  }
  app.luaParam = std::move(hotfixParam);
}

}  // namespace eh::boot
