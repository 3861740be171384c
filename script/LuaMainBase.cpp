#include "script/LuaMainBase.h"

#include <filesystem>

#include <fmt/format.h>

#include "engine/Engine.h"
#include "engine/Files.h"
#include "engine/Log.h"
#include "engine/Utf8.h"
#include "script/ScriptKey.h"
#include "script/lua/LuaEnv.h"
#include "script/lua/Precompiled.h"

namespace eh::script {

using engine::Log;
namespace files = engine::files;

namespace {

std::string ReplaceAll(std::string s, char from, char to) {
  for (auto& c : s)
    if (c == from) c = to;
  return s;
}

}  // namespace

LuaMainBase::LuaMainBase(ScriptPaths paths)
    : luaenv(std::make_unique<LuaEnv>()), paths_(std::move(paths)) {}

LuaMainBase::~LuaMainBase() {
  Dispose();
}

void LuaMainBase::Dispose() {
  std::shared_ptr<LuaEnv> env(std::move(luaenv));
  std::shared_ptr<engine::AssetArchive> archive = std::move(assetBundle);
  // What the scripts made is torn down first, while they can still answer its disable and
  // destroy hooks (and require what those need); inside a frame those hooks run at its end,
  // so the archive and the state go after them.
  if (env) env->DestroyCreated();
  auto close = [env, archive] {
    if (archive) archive->Unload();
    if (env) env->Dispose();
  };
  engine::Engine* engine =
      engine::Engine::OnFrameLoop() ? engine::Engine::CurrentOrNull() : nullptr;
  if (engine && env)
    engine->AfterDestroys(std::move(close));
  else
    close();
}

engine::Routine LuaMainBase::InitCodePath() {
  if (!SourceFolder().empty()) {
    // A development run from a source folder: the loose-file loader takes the archive
    // loader's place, so no archive is loaded and no pack step is needed.
    EditorInitLuaRootPath();
    if (luaenv)
      luaenv->AddLoader([this, life = Life()](const std::string& name) -> ModuleLookup {
        if (life.expired()) return {};
        return EditorModule(name);
      });
    co_return;
  }
  co_await InitMobileLuaRootPath();
  if (luaenv) {
    // Lua itself refuses precompiled chunks from any other archive, whatever the loader
    // answers.
    const bool verified = assetBundle && assetBundle->SignatureVerified();
    luaenv->AddLoader(
        [this, life = Life()](const std::string& name) -> ModuleLookup {
          if (life.expired()) return {};
          return MobileModule(name);
        },
        verified ? LuaEnv::Chunks::SourceOrPrecompiled : LuaEnv::Chunks::SourceOnly);
  }
}

std::filesystem::path LuaMainBase::SourceFolder() {
  auto* engine = engine::Engine::CurrentOrNull();
  return engine ? engine->Config().scriptSourceDir : std::filesystem::path();
}

engine::Routine LuaMainBase::InitMobileLuaRootPath() {
  const std::string updatePath =
      files::CombinePath({paths_.updateRoot, "assets", paths_.archiveFileName});
  const ScriptKey& key = engine::Engine::Current().Service<ScriptKey>();
  if (std::filesystem::is_regular_file(updatePath)) {
    Log::Info("Load LuaCode AssetBundle = " + updatePath);
    // A signature that is missing or wrong fails the load like a corrupt file: the
    // update is never run, and is removed so the hotfix stage fetches it again.
    engine::ArchiveCheck check = key.UpdateCheck();
    check.inflateAhead = inflateModulesAhead;
    // A signature alone would let an old signed update be replayed over a newer one, or
    // one made for another package with the same key run here.
    const bool checked = check.requireSigned;
    if (checked)
      check.release =
          engine::ReleaseRequirement{key.PackageId(), paths_.packagedVersion, HighestRun()};
    auto req = engine::AssetArchive::LoadFromFileAsync(updatePath, std::move(check));
    co_await engine::UntilDone(req);
    std::string error = req->Error();
    if (auto a = req->Archive()) {
      // An update that loads but could never run would keep the hotfix stage waiting on
      // every start: it is as broken as one that does not load.
      error = UnrunnableReason(*a);
      if (error.empty()) {
        if (checked) RecordRun(a->Release());
        assetBundle = std::move(a);
        archiveKind_ = "update";
        co_return;
      }
      a->Unload();
      error = "Refused archive " + updatePath + ": " + error;
    }
    Log::Error(fmt::format("Load AssetBundle {0} Error", updatePath));
    Log::Error(error);
    RemoveBrokenUpdate(updatePath);
  }
  const std::string packaged = files::CombinePath(
      {engine::Engine::Current().Config().packagedAssetsDir.string(), paths_.archiveFileName});
  engine::ArchiveCheck check = key.PackagedCheck();
  check.inflateAhead = inflateModulesAhead;
  auto req = engine::AssetArchive::LoadFromUrlAsync(packaged, std::move(check));
  co_await engine::UntilDone(req);
  assetBundle = req->Archive();
  archiveKind_ = "packaged";
  if (!assetBundle) {
    Log::Error(fmt::format("Load AssetBundle {0} Error", packaged));
    Log::Error(req->Error());
  }
}

void LuaMainBase::RemoveBrokenUpdate(const std::string& archivePath) const {
  const std::string versionPath = files::CombinePath({paths_.updateRoot, paths_.versionFileName});
  try {
    // The version file first: once it is gone the update counts as not installed, even
    // if the archive then resists.
    files::DeleteFile(versionPath);
    files::DeleteFile(archivePath);
    Log::Error(fmt::format(
        "Removed the broken script update {0} and {1}: the next hotfix pass installs it afresh",
        archivePath, versionPath));
  } catch (const std::exception& e) {
    Log::Error(std::string("Cannot remove the broken script update: ") + e.what());
  }
}

std::string LuaMainBase::UnrunnableReason(engine::AssetArchive& update) const {
  if (update.SignatureVerified()) return {};
  static constexpr std::string_view kPrefix = "Assets/LuaCode/", kSuffix = ".bytes";
  for (const auto& name : update.AssetNames()) {
    if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) continue;
    const auto head = update.ReadHead(name, 4);
    if (!head || !IsPrecompiledChunk(*head)) continue;
    const std::string module = ReplaceAll(
        name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size()), '/', '.');
    return fmt::format(
        "module '{0}' is precompiled, and the archive {1} has no verified signature: precompiled "
        "chunks load only from a signed archive whose signature verified",
        module, update.Name());
  }
  return {};
}

std::optional<engine::ArchiveVersion> LuaMainBase::HighestRun() const {
  if (paths_.highestRunFile.empty()) return std::nullopt;
  const auto text = files::TryReadFile(paths_.highestRunFile);
  return text ? engine::ArchiveVersion::Parse(*text) : std::nullopt;
}

void LuaMainBase::RecordRun(const engine::ArchiveRelease& release) const {
  if (paths_.highestRunFile.empty() || !release.version) return;
  if (const auto highest = HighestRun(); highest && !engine::IsOlder(*highest, *release.version))
    return;
  try {
    // Replaced whole or not at all: a cut write must never lower the mark.
    files::WriteStringToFile(paths_.highestRunFile, release.version->Text() + "\n");
  } catch (const std::exception& e) {
    Log::Warning(fmt::format("Cannot record version {0} as the newest script update run: {1}",
                             release.version->Text(), e.what()));
  }
}

std::optional<std::string> LuaMainBase::LuaMobileCodeLoader(const std::string& fileName) {
  auto lookup = MobileModule(fileName);
  if (!lookup.found) return std::nullopt;
  return std::move(lookup.found->code);
}

ModuleLookup LuaMainBase::MobileModule(const std::string& fileName) {
  ModuleLookup lookup;
  if (!assetBundle) {
    lookup.tried.push_back("no script archive loaded");
    return lookup;
  }
  const std::string slashed = ReplaceAll(fileName, '.', '/');
  std::vector<std::string> rels{fileName};
  if (slashed != fileName) rels.push_back(slashed);
  for (const auto& rel : rels) {
    const std::string entry = fmt::format(assetLuaCode, rel);
    if (auto bytes = assetBundle->LoadText(entry)) {
      // The entry's source file: the name pack gave it, its ".lua" made ".bytes".
      lookup.found = FoundModule{CheckPrecompiled(fileName, std::move(*bytes)), rel + ".lua"};
      return lookup;
    }
    lookup.tried.push_back(fmt::format("no entry '{0}' in the {1} archive {2}", entry,
                                       archiveKind_.empty() ? "script" : archiveKind_,
                                       assetBundle->Name()));
  }
  Log::Error(fmt::format("Lua Loader = {0} , Fail!", fmt::format(assetLuaCode, slashed)));
  return lookup;
}

std::string LuaMainBase::CheckPrecompiled(const std::string& module, std::string bytes) const {
  if (!IsPrecompiledChunk(bytes)) return bytes;
  if (!assetBundle->SignatureVerified())
    throw std::runtime_error(fmt::format(
        "module '{0}' is precompiled, and the archive {1} has no verified signature: precompiled "
        "chunks load only from a signed archive whose signature verified",
        module, assetBundle->Name()));
  if (auto why = PrecompiledMismatch(bytes))
    throw std::runtime_error(fmt::format("module '{0}' cannot be loaded: {1}", module, *why));
  return bytes;
}

void LuaMainBase::EditorInitLuaRootPath() {
  if (const auto source = SourceFolder(); !source.empty()) {
    // The folder given for the run stands in for the application data directory's "Lua".
    const std::string root = std::filesystem::absolute(source).lexically_normal().string();
    Log::Info("luaRootPath : " + root);
    luaRootPaths.push_back(root);
    return;
  }
  const auto appDataDir = engine::Engine::Current().Config().appDataDir.string();
  for (const auto& name : luaCodePaths) {
    std::string root = files::CombinePath({appDataDir, name});
    Log::Info("luaRootPath : " + root);
    luaRootPaths.push_back(root);
  }
}

std::optional<std::string> LuaMainBase::EditorLuaCodeLoader(const std::string& fileName) {
  auto lookup = EditorModule(fileName);
  if (!lookup.found) return std::nullopt;
  return std::move(lookup.found->code);
}

ModuleLookup LuaMainBase::EditorModule(const std::string& fileName) {
  ModuleLookup lookup;
  // A NUL would cut the path short and name some other file.
  if (fileName.find('\0') != std::string::npos) return lookup;
  const std::string slashed = ReplaceAll(fileName, '.', '/');
  std::vector<std::string> rels{fileName};
  if (slashed != fileName) rels.push_back(slashed);
  for (const auto& root : luaRootPaths) {
    for (const auto& rel : rels) {
      const std::string file = files::CombinePath({root, rel}) + ".lua";
      if (auto bytes = files::TryReadFile(file)) {
        lookup.found = FoundModule{FixBOM(*bytes), rel + ".lua"};
        return lookup;
      }
      lookup.tried.push_back("no file '" + file + "'");
    }
  }
  return lookup;
}

std::optional<std::string> LuaMainBase::LuaStandaloneCodeLoader(const std::string& fileName) {
  const std::string p = files::CombinePath(
      {engine::Engine::Current().Config().appDataDir.string(), "LuaCode", fileName});
  if (auto bytes = files::TryReadFile(p + ".lua")) return FixBOM(*bytes);
  // Every "." of the whole path turns into a separator, the directory part included.
  const std::string q = ReplaceAll(p, '.', '/');
  if (auto bytes = files::TryReadFile(q + ".lua")) return FixBOM(*bytes);
  return LuaMobileCodeLoader(fileName);
}

std::string LuaMainBase::FixBOM(const std::string& text) {
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
    return text.substr(3);
  return engine::ValidUtf8(text);
}

}  // namespace eh::script
