/*
 * Turns a source folder into one archive in stages: check the options, walk the folder and read
 * its modules, check them all, then build the entries and write them. The modules stay in memory
 * from the walk to the end, so what was checked is what gets packed. Problems that stop the pack
 * are thrown, while files merely left out and missing entry modules are reported in the result.
 * Writing is the last step, so a failure in an earlier stage leaves the output path untouched.
 */
#include "script/ScriptPacker.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "engine/ArchiveWriter.h"
#include "script/PackChecks.h"
#include "script/lua/LuaError.h"
#include "script/lua/Precompiled.h"

namespace eh::script {
namespace {

std::string ReadAll(const std::filesystem::path& p) {
  // Binary mode keeps line breaks as they are on every platform; precompiled chunks and descriptor
  // sets would be damaged by a translation.
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool Hidden(const std::filesystem::path& p) {
  // Looks at the last component only. Files inside a hidden folder are kept out because the walk
  // does not enter that folder.
  return p.filename().string().starts_with(".");
}

// The module name the loader is asked for: "Hotfix/LuaHotfixMain.lua" -> "Hotfix.LuaHotfixMain".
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
  if ((options.version || !options.packageId.empty()) && !options.signer)
    throw std::runtime_error(
        "a version or package id is signed into the archive's manifest: it needs --sign KEY");
  if (!options.packageId.empty() && !engine::ArchiveRelease::IsValidPackageId(options.packageId))
    throw std::runtime_error("package id '" + options.packageId +
                             "': use 1 to 200 letters, digits, '.', '_' or '-'");
  PackResult result;
  std::vector<PackModule> modules;
  std::vector<std::string> leaving;  // links whose target lies outside src
  std::error_code ec;
  // Link targets are resolved to canonical paths below, so the root they are compared with must be
  // canonical too; otherwise a source folder reached through a link would make its own files seem
  // to lie outside.
  const auto root = std::filesystem::canonical(src, ec);
  if (ec) throw std::runtime_error("cannot read " + src.string() + ": " + ec.message());
  for (auto it = std::filesystem::recursive_directory_iterator(src);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    // Entries are named by the path walked, never by where a link leads, so a linked
    // module keeps its own name.
    const auto rel = it->path().lexically_relative(src);
    // Tested before the link rules, so a hidden link is passed over silently even when it leads
    // outside the folder.
    if (Hidden(it->path())) {
      // Version control and editor files: never scripts.
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_symlink()) {
      // A link is followed only to a file inside src: an archive holds nothing from
      // outside the folder that was packed. Folder links are not walked.
      const auto target = std::filesystem::canonical(it->path(), ec);
      if (ec) {
        result.skipped.push_back(rel.generic_string() + ": a symbolic link to nothing (" +
                                 std::filesystem::read_symlink(it->path(), ec).string() + ")");
        continue;
      }
      // With root /w/src, the target /w/src/a.lua gives "a.lua", and /w/other/b.lua gives
      // "../other/b.lua", which counts as outside. The first component is compared, not the
      // leading characters, so a file named "..x.lua" is still inside. An empty result means that
      // no relative path exists, as between two drives.
      const auto inside = target.lexically_relative(root);
      if (inside.empty() || *inside.begin() == "..") {
        // Collected rather than thrown at once, so that one run names every such link.
        leaving.push_back(rel.generic_string() + " -> " + target.string());
        continue;
      }
      if (std::filesystem::is_directory(target, ec)) {
        result.skipped.push_back(rel.generic_string() +
                                 ": a symbolic link to a folder, not followed");
        continue;
      }
    }
    // This test follows links, so a link to a file inside the folder passes. Real folders stop
    // here too, but the iterator still walks into them.
    if (!it->is_regular_file()) continue;
    // Judges the name walked, not the link's target: a link "a.lua" to "a.txt" is packed as a
    // module, and a link "a.txt" to "a.lua" is skipped.
    if (auto why = SkipReason(rel)) {
      result.skipped.push_back(rel.generic_string() + ": " + *why);
      continue;
    }
    if (rel == "proto.bytes") continue;  // taken below, unless --proto names another
    modules.push_back({rel, ReadAll(it->path())});
  }
  if (!leaving.empty()) {
    std::string text = "symbolic links that leave " + src.string() +
                       " (nothing written; copy the files in instead):";
    for (const auto& l : leaving) text += "\n  " + l;
    throw std::runtime_error(text);
  }
  if (modules.empty())
    throw std::runtime_error("no .lua files below " + src.string() + ": nothing to pack");
  // An archive is packed from source; a chunk precompiled elsewhere, perhaps by another
  // Lua, is named rather than reported as a compile error.
  for (const auto& m : modules) {
    // Must run before CompileErrors, so that such a chunk gets its own message.
    if (!IsPrecompiledChunk(m.bytes)) continue;
    auto why = PrecompiledMismatch(m.bytes);
    throw std::runtime_error("module '" + ModuleName(m.rel) + "' (" + (src / m.rel).string() +
                             ") is a precompiled chunk" + (why ? ": " + *why : "") +
                             "; pack its source (--bytecode precompiles it)");
  }

  if (auto errors = CompileErrors(src, modules); !errors.empty()) {
    std::string text = "modules that do not compile (nothing written):";
    for (const auto& e : errors) text += "\n  " + e;
    throw std::runtime_error(text);
  }
  result.warnings = MissingEntryModules(modules);

  std::optional<std::filesystem::path> proto = options.protoFile;
  // A protocol file given in the options wins, and the folder's own is then neither packed nor
  // listed as skipped.
  if (!proto && std::filesystem::is_regular_file(src / "proto.bytes")) proto = src / "proto.bytes";
  std::vector<engine::ArchiveEntry> entries;
  if (proto) {
    std::string bytes = ReadAll(*proto);
    if (auto e = ProtoSetError(bytes))
      throw std::runtime_error(proto->string() + " is not a usable descriptor set: " + *e +
                               " (write it with protoc --include_imports --descriptor_set_out)");
    entries.push_back({"proto.bytes", std::move(bytes)});
    result.proto = true;
  }
  for (auto& m : modules) {
    auto rel = m.rel;
    if (options.bytecode) {
      try {
        // A leading "@" tells Lua that the chunk name is a file name. The relative path keeps the
        // packing machine's folders out of it, and it is taken before the extension changes, so it
        // still ends in ".lua".
        m.bytes = PrecompileChunk(m.bytes, "@" + rel.generic_string());
      } catch (const LuaError& e) {
        throw std::runtime_error("cannot precompile " + (src / m.rel).string() + ": " +
                                 e.Message());
      }
    }
    rel.replace_extension(".bytes");
    // Entry names always use "/", whatever the host's separator.
    entries.push_back({"Assets/LuaCode/" + rel.generic_string(), std::move(m.bytes)});
    // Counts modules only; the protocol file is an entry but shows in result.proto instead.
    ++result.modules;
  }
  engine::WriteArchive(out, std::move(entries), options.signer,
                       {options.version, options.packageId});
  return result;
}

}  // namespace eh::script
