/*
 * Judges what goes into an archive and describes one already written. The checks on source files,
 * modules and the descriptor set answer by return value, where nothing or an empty list means no
 * complaint, and leave it to the caller to stop or go on. They work on paths and bytes handed in
 * and read no files themselves. The listing is different: it opens the archive from disk and
 * throws when the archive or the given public key cannot be used.
 */
#include "script/PackChecks.h"

#include <algorithm>
#include <stdexcept>

#include "engine/ArchiveSignature.h"
#include "engine/AssetArchive.h"
#include "script/ProtobufLog.h"
#include "script/lua/Syntax.h"
#include "script/pbc/Schema.h"

namespace eh::script {

std::optional<std::string> SkipReason(const std::filesystem::path& rel) {
  const std::string ext = rel.extension().string();
  if (ext == ".lua") return std::nullopt;
  // The whole relative path is compared, so a "proto.bytes" in a subfolder falls through and is
  // reported as not a .lua file.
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
  // Has to come before the registry uses libprotobuf, or complaints about a bad set would miss the
  // host log.
  RouteProtobufLog();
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
    // generic_string gives "/" on every platform, so the comparison with e.file also holds where
    // paths use backslashes. Case counts: "luamain.lua" still brings the warning.
    const bool present = std::any_of(modules.begin(), modules.end(), [&](const PackModule& m) {
      return m.rel.generic_string() == e.file;
    });
    if (!present) warnings.push_back(std::string("no ") + e.file + ": the archive lacks " + e.role);
  }
  return warnings;
}

ArchiveListing ListArchive(const std::filesystem::path& path,
                           const std::optional<std::string>& publicKeyPem) {
  ArchiveListing listing;
  auto archive = engine::AssetArchive::FromFile(path);
  if (!archive) throw std::runtime_error("not a readable script archive: " + path.string());
  for (auto& name : archive->AssetNames()) {
    auto bytes = archive->LoadText(name);
    // An entry that cannot be loaded stays in the list with size 0; only the readable flag tells
    // it from an empty one.
    listing.entries.push_back({name, bytes ? bytes->size() : 0, bytes.has_value()});
  }
  // The key named in the manifest is only a claim until the signature is checked.
  const auto manifest = archive->LoadText(engine::kArchiveManifestEntry);
  std::string claimed;
  if (manifest) {
    // The leading line break ties the match to the start of a line. With at = 20 and the next
    // break at 90, the value starts at 25 and its 65 characters are cut to 16. On a last line
    // without a break the subtraction gives a huge number, which the minimum also cuts to 16.
    const size_t at = manifest->find("\nkey ");
    if (at != std::string::npos)
      claimed =
          manifest->substr(at + 5, std::min<size_t>(16, manifest->find('\n', at + 1) - at - 5));
  }
  if (!publicKeyPem) {
    listing.signature = manifest
                            ? "signed with key " + claimed + " (not checked: give --key PUBLIC_KEY)"
                            : "not signed";
    return listing;
  }
  std::string error;
  auto key = engine::ArchivePublicKey::FromPem(*publicKeyPem, &error);
  if (!key) throw std::runtime_error("not a public key: " + error);
  // Opens the file again, this time with the key and a signature demanded, so an unsigned archive
  // that was listed above is refused here. The refusal is a result in the listing, not an
  // exception.
  if (engine::AssetArchive::FromFile(path, &error, {key, true}))
    listing.signature = "signature verifies with key " + key->Id().substr(0, 16);
  else {
    listing.signature = "signature refused: " + error.substr(error.find(": ") + 2);
    listing.signatureRefused = true;
  }
  return listing;
}

}  // namespace eh::script
