// Writes asset archives (zip files) byte-identically for the same input: entries sorted
// by name, fixed time stamps, fixed compression. Written to a temporary file beside the
// target and renamed over it, so a failed write never leaves a partial archive. With a
// signing key, the signed manifest and its signature (engine/ArchiveSignature.h) are
// added after the entries; Ed25519 signatures are deterministic, so a signed archive is
// reproducible too.
//
// Thread: any (no engine state).
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "engine/ArchiveSignature.h"

namespace eh::engine {

struct ArchiveEntry {
  std::string name;   // e.g. "Assets/LuaCode/LuaMain.bytes"
  std::string bytes;  // content, stored unchanged
};

// release (its version and package) goes into the signed manifest, so it needs a signer.
// Throws std::runtime_error with the reason on failure (a duplicate name is one; so is,
// when signing, a name the signature reserves or one holding a line break; so is a
// release without a signer, or a package id ArchiveRelease::IsValidPackageId refuses).
void WriteArchive(const std::filesystem::path& out, std::vector<ArchiveEntry> entries,
                  const ArchiveSigningKey* signer = nullptr, const ArchiveRelease& release = {});

}  // namespace eh::engine
