// Builds script archives from a folder of .lua files: "Hotfix/LuaHotfixMain.lua" becomes
// the entry "Assets/LuaCode/Hotfix/LuaHotfixMain.bytes", found by the archive loader for
// the module 'Hotfix.LuaHotfixMain'. The protocol file is the one given, else the
// folder's own "proto.bytes" if it has one. The same input always gives the same bytes.
// Nothing is written unless every module compiles and the protocol file is a descriptor
// set; other files are left out and named in `skipped`, hidden files and folders
// (".git", ".foo.swp") silently. Entries are named by the path walked: a symbolic link
// to a file inside the folder is packed under the link's own name, one to a folder is
// not walked (named in `skipped`, as is a link to nothing), and one that leads outside
// the folder is an error.
//
//   PackScripts("src", "out/luacode.assetpk", {.bytecode = true, .signer = &key});
//
// Thread: any.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/ArchiveSignature.h"

namespace eh::script {

struct PackOptions {
  // The protocol file stored as "proto.bytes"; without one, the folder's own.
  std::optional<std::filesystem::path> protoFile;
  // Store every module as a stripped precompiled chunk of this host's Lua. The host
  // loads such chunks only from a signed archive, so this needs a signer.
  bool bytecode = false;
  const engine::ArchiveSigningKey* signer = nullptr;  // sign the archive with this key
  // Signed into the manifest (so they need a signer): the release the archive is, and the
  // package it is for. A package with a key runs an update only when both are there, the
  // id is its own and the version is no older than the packaged one or than any update
  // it has run.
  std::optional<engine::ArchiveVersion> version;
  std::string packageId;
};

struct PackResult {
  int modules = 0;
  bool proto = false;
  std::vector<std::string> skipped;   // "notes.txt: not a .lua file"
  std::vector<std::string> warnings;  // a missing entry module
};

// Throws std::runtime_error when src is not a folder or holds no module, a module does
// not compile (every such module's file and line) or is already a precompiled chunk
// (naming the module, and for another Lua's chunk which one), the protocol file is not a
// descriptor set, bytecode, a version or a package id is asked for without a signer, a
// symbolic link leads outside src (every such link and its target), or the archive cannot
// be written.
PackResult PackScripts(const std::filesystem::path& src, const std::filesystem::path& out,
                       const PackOptions& options = {});

}  // namespace eh::script
