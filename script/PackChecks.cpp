#include "script/PackChecks.h"

#include <algorithm>
#include <stdexcept>

#include "engine/AssetArchive.h"
#include "script/lua/Syntax.h"
#include "script/pbc/Schema.h"

namespace eh::script {

std::optional<std::string> SkipReason(const std::filesystem::path& rel) {
  const std::string ext = rel.extension().string();
  if (ext == ".lua") return std::nullopt;
  if (rel == "proto.bytes") return std::nullopt;
  std::string lower = ext;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The archive loader looks for the lower-case name only.
  if (lower == ".lua") return "the extension must be \".lua\", in lower case";
  return "not a .lua file";
}

std::vector<std::string> CompileErrors(const std::filesystem::path& src,
                                       const std::vector<PackModule>& modules) {
  std::vector<std::string> errors;
  for (const auto& m : modules)
    if (auto e = SyntaxError(m.bytes, (src / m.rel).string())) errors.push_back(std::move(*e));
  return errors;
}

std::optional<std::string> ProtoSetError(std::string_view bytes) {
  pbc::SchemaRegistry registry;
  auto outcome = registry.add(bytes);
  if (!outcome.schema) return outcome.error;
  return std::nullopt;
}

std::vector<std::string> MissingEntryModules(const std::vector<PackModule>& modules) {
  struct Entry {
    const char* file;
    const char* role;
  };
  static constexpr Entry kEntries[] = {
      {"Hotfix/LuaHotfixMain.lua", "the hotfix stage's entry module Hotfix.LuaHotfixMain"},
      {"LuaMain.lua", "the main script's entry module LuaMain"},
  };
  std::vector<std::string> warnings;
  for (const auto& e : kEntries) {
    const bool present = std::any_of(modules.begin(), modules.end(), [&](const PackModule& m) {
      return m.rel.generic_string() == e.file;
    });
    if (!present) warnings.push_back(std::string("no ") + e.file + ": the archive lacks " + e.role);
  }
  return warnings;
}

ArchiveListing ListArchive(const std::filesystem::path& path) {
  auto archive = engine::AssetArchive::FromFile(path);
  if (!archive) throw std::runtime_error("not a readable script archive: " + path.string());
  ArchiveListing listing;
  for (auto& name : archive->AssetNames()) {
    auto bytes = archive->LoadText(name);
    listing.entries.push_back({name, bytes ? bytes->size() : 0, bytes.has_value()});
  }
  return listing;
}

}  // namespace eh::script
