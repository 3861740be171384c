// Builds script archives from a folder of .lua files: "Hotfix/LuaHotfixMain.lua" becomes
// the entry "Assets/LuaCode/Hotfix/LuaHotfixMain.bytes", found by the archive loader for
// the module 'Hotfix.LuaHotfixMain'. The same input always gives the same bytes.
//
//   PackScripts("src", "out/luacode.assetpk",
//               {.protoFile = "proto.bytes", .bytecode = true, .signer = &key});
//
// Thread: any.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace eh::engine {
class ArchiveSigningKey;
}

namespace eh::script {

struct PackOptions {
  std::optional<std::filesystem::path> protoFile;  // stored as "proto.bytes"
  // Store every module as a stripped precompiled chunk of this host's Lua. Such chunks
  // load only from a signed archive, so this needs a signer.
  bool bytecode = false;
  const engine::ArchiveSigningKey* signer = nullptr;  // sign the archive with this key
};

struct PackResult {
  int modules = 0;
  bool proto = false;
};

// Throws std::runtime_error when src is not a folder, a module does not compile (with
// --bytecode: the file and Lua's message) or is a precompiled chunk this host's Lua
// cannot load (naming the module), or the archive cannot be written.
PackResult PackScripts(const std::filesystem::path& src, const std::filesystem::path& out,
                       const PackOptions& options = {});

}  // namespace eh::script
