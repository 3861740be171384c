// Builds script archives from a folder of .lua files: "Hotfix/LuaHotfixMain.lua" becomes
// the entry "Assets/LuaCode/Hotfix/LuaHotfixMain.bytes", found by the archive loader for
// the module 'Hotfix.LuaHotfixMain'. The same input always gives the same bytes.
//
// Thread: any.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace eh::script {

struct PackResult {
  int modules = 0;
  bool proto = false;
};

// Throws std::runtime_error when src is not a folder or the archive cannot be written.
PackResult PackScripts(const std::filesystem::path& src, const std::filesystem::path& out,
                       const std::optional<std::filesystem::path>& protoFile = std::nullopt);

}  // namespace eh::script
