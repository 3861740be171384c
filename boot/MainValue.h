// The host's own version numbers and the well-known file and directory names.
// Thread: any (constants); GetHotfixPathRoot reads the current engine's configuration.
#pragma once

#include <string>

#include "emberhost/Version.h"

namespace eh::script {
struct ScriptPaths;
}

namespace eh::boot {

class MainValue {
 public:
  static constexpr const char* VersionFileName = "version.txt";
  static constexpr const char* HotfixPath = "hotfix";
  static constexpr const char* LuaCodeFileName = "luacode.assetpk";
  // Beside the update directory, so that a wipe keeps it: the newest signed update
  // version this data folder has run ("minor major").
  static constexpr const char* HighestRunFileName = "hotfix-highest-version.txt";

  // The project version (the top-level CMakeLists), through the generated header.
  static constexpr int VersionMajor = kVersionMajor;
  static constexpr int VersionMinor = kVersionMinor;
  static constexpr int VersionRevision = kVersionPatch;
  // "{0}.{1}.{2}" of the three numbers.
  static std::string Version();

  // The update directory: the persistent data directory joined with "hotfix".
  static std::string GetHotfixPathRoot();
  // The update layout the script environments are given (the current engine's).
  static script::ScriptPaths Paths();
};

// The one mode flag that decides whether the package version check runs.
// Thread: frame loop only.
class ConstValue {
 public:
  static bool IsSimulateMode() { return isSimulateMode_; }
  static void Init() { isSimulateMode_ = true; }
  static void ResetForTests() { isSimulateMode_ = false; }

 private:
  static inline bool isSimulateMode_ = false;
};

}  // namespace eh::boot
