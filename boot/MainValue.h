// The host's own version numbers and the well-known file and directory names.
// Thread: any (constants); GetHotfixPathRoot reads the current engine's configuration.
#pragma once

#include <string>

namespace eh::boot {

class MainValue {
 public:
  static constexpr const char* VersionFileName = "version.txt";
  static constexpr const char* HotfixPath = "hotfix";
  static constexpr const char* LuaCodeFileName = "luacode.assetpk";

  static constexpr int VersionMajor = 1;
  static constexpr int VersionMinor = 0;
  static constexpr int VersionRevision = 43;
  // "{0}.{1}.{2}" of the three numbers: "1.0.43".
  static std::string Version();

  // The update directory: the persistent data directory joined with "hotfix".
  static std::string GetHotfixPathRoot();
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
