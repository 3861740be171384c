#include "script/ScriptPacker.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "engine/ArchiveWriter.h"
#include "script/lua/LuaError.h"
#include "script/lua/Precompiled.h"

namespace eh::script {
namespace {

std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The module name the loader will be asked for: "Hotfix/LuaHotfixMain" -> "Hotfix.LuaHotfixMain".
std::string ModuleName(std::filesystem::path rel) {
  rel.replace_extension();
  std::string name = rel.generic_string();
  for (char& c : name)
    if (c == '/') c = '.';
  return name;
}

}  // namespace

PackResult PackScripts(const std::filesystem::path& src, const std::filesystem::path& out,
                       const PackOptions& options) {
  if (!std::filesystem::is_directory(src))
    throw std::runtime_error("not a folder: " + src.string());
  if (options.bytecode && !options.signer)
    throw std::runtime_error(
        "precompiled modules need a signed archive (--sign KEY): the host loads precompiled "
        "chunks only from an archive whose signature verified");
  std::vector<engine::ArchiveEntry> entries;
  PackResult result;
  for (auto it = std::filesystem::recursive_directory_iterator(src);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    if (!it->is_regular_file() || it->path().extension() != ".lua") continue;
    const auto rel = std::filesystem::relative(it->path(), src);
    std::string code = ReadAll(it->path());
    // A file that is already precompiled must be loadable by this host's Lua, whether
    // it is stored as it is or compiled again.
    if (IsPrecompiledChunk(code)) {
      if (auto why = PrecompiledMismatch(code))
        throw std::runtime_error("module '" + ModuleName(rel) + "' (" + it->path().string() +
                                 "): " + *why);
    }
    if (options.bytecode) {
      try {
        // Errors then name the file as the author knows it: "Hotfix/LuaHotfixMain.lua:3: ...".
        code = PrecompileChunk(code, "@" + rel.generic_string());
      } catch (const LuaError& e) {
        throw std::runtime_error("cannot compile " + it->path().string() + ": " + e.message());
      }
    }
    auto entryName = rel;
    entryName.replace_extension(".bytes");
    // Entry names always use "/", whatever the host's separator.
    entries.push_back({"Assets/LuaCode/" + entryName.generic_string(), std::move(code)});
    ++result.modules;
  }
  if (options.protoFile) {
    entries.push_back({"proto.bytes", ReadAll(*options.protoFile)});
    result.proto = true;
  }
  engine::WriteArchive(out, std::move(entries), options.signer);
  return result;
}

}  // namespace eh::script
