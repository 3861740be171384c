// The base of the host's two script environments (the hotfix stage's and the main
// script's). It owns one script environment and the script archive feeding it, decides
// where the archive is loaded from, and answers the environment's module requests.
// Each environment loads the archive afresh and unloads it when disposed, so an update
// the hotfix scripts install is picked up by the next environment that starts.
//
// Thread: frame loop only.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/AssetArchive.h"
#include "engine/Routine.h"
#include "script/lua/ModuleLookup.h"

namespace eh::script {

class LuaEnv;

// Where a script update lives and what the script archive is called: the start-up chain
// owns that layout and hands it to each environment it makes.
struct ScriptPaths {
  std::string updateRoot;  // the update directory (the hotfix stage writes it)
  std::string
      archiveFileName;  // the archive's name, below updateRoot/assets and in the packaged assets
  std::string versionFileName;  // the update's version file in updateRoot
  // With a signing key, an update runs only when no older than these: the package's own
  // version, and the newest update this data folder has run, which highestRunFile (beside
  // updateRoot, so that a wipe keeps it) records.
  std::optional<engine::ArchiveVersion> packagedVersion;
  std::string highestRunFile;
};

class LuaMainBase {
 public:
  explicit LuaMainBase(ScriptPaths paths);  // creates the script environment
  virtual ~LuaMainBase();
  LuaMainBase(const LuaMainBase&) = delete;
  LuaMainBase& operator=(const LuaMainBase&) = delete;

  // Destroys what the environment's code made (LuaEnv::Dispose), then unloads the archive
  // with every asset loaded from it and closes the environment: at once, or inside a frame
  // once the frame's destroys have run. Env() and Archive() are null from the call on.
  void Dispose();

  LuaEnv* Env() const { return luaenv.get(); }
  engine::AssetArchive* Archive() const { return assetBundle.get(); }

  // Strips a UTF-8 byte-order mark; anything else is re-encoded as UTF-8, each invalid
  // sequence becoming U+FFFD.
  static std::string FixBOM(const std::string& text);

  // Loose-file loaders for development runs. InitCodePath installs EditorLuaCodeLoader
  // (over the engine's scriptSourceDir) in place of the archive loader when that folder
  // is set, and never LuaStandaloneCodeLoader.
  void EditorInitLuaRootPath();
  std::optional<std::string> EditorLuaCodeLoader(const std::string& fileName);
  // The same, with the file's path relative to its root, or the files looked for.
  ModuleLookup EditorModule(const std::string& fileName);
  std::optional<std::string> LuaStandaloneCodeLoader(const std::string& fileName);
  // The archive loader (public for tests). A precompiled module is answered only from an
  // archive whose signature verified and only when it was made by this host's Lua;
  // otherwise the loader throws an error naming the module.
  std::optional<std::string> LuaMobileCodeLoader(const std::string& fileName);
  // The same, with the entry's source name ("a/b.lua" for "Assets/LuaCode/a/b.bytes"),
  // or the entries looked for and the archive they were not in.
  ModuleLookup MobileModule(const std::string& fileName);

 protected:
  // Loads the archive, then installs the archive loader; in a run from a source folder,
  // installs the loose-file loader over that folder instead.
  engine::Routine InitCodePath();
  // The engine's scriptSourceDir: empty unless modules come from a source folder.
  static std::filesystem::path SourceFolder();

  // For what the environment calls back into this object with (loaders, functions): the
  // environment may outlive it by a frame, while the teardown's hooks run (Dispose), and
  // then those answer nothing.
  std::weak_ptr<const bool> Life() const { return life_; }

  std::unique_ptr<LuaEnv> luaenv;
  std::shared_ptr<engine::AssetArchive> assetBundle;
  // Whether a verified archive is inflated ahead while it loads: for a start that
  // requires most of its modules at once (ReleaseInflatedAhead frees the rest after).
  bool inflateModulesAhead = false;
  static inline const std::string loadLuaFileName = "LuaMain";

 private:
  engine::Routine InitMobileLuaRootPath();
  // After the update's archive failed to load: removes it and the update's version file,
  // so hotfix scripts that compare versions install the update again instead of
  // believing it is there. Logs what it did at error level; never throws.
  void RemoveBrokenUpdate(const std::string& archivePath) const;
  // Why a loaded update cannot run in this environment (a precompiled module in an archive
  // whose signature did not verify), or empty.
  std::string UnrunnableReason(engine::AssetArchive& update) const;
  // The version in highestRunFile, if it holds one.
  std::optional<engine::ArchiveVersion> HighestRun() const;
  // Raises highestRunFile to the update's signed version (a replacing write); a failure
  // is a warning, the update still runs.
  void RecordRun(const engine::ArchiveRelease& release) const;
  // bytes unchanged when they are source text, or a precompiled chunk this environment
  // may load; throws naming the module otherwise.
  std::string CheckPrecompiled(const std::string& module, std::string bytes) const;

  ScriptPaths paths_;
  std::shared_ptr<const bool> life_ = std::make_shared<const bool>(true);
  std::vector<std::string> luaRootPaths;
  // "update" or "packaged": which archive assetBundle is, for require's failures.
  std::string archiveKind_;
  static constexpr const char* assetLuaCode = "Assets/LuaCode/{0}.bytes";
  static inline const std::vector<std::string> luaCodePaths = {"Lua"};
};

}  // namespace eh::script
