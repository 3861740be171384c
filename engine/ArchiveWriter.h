// Writes asset archives (zip files) byte-identically for the same input: entries sorted
// by name, fixed time stamps, fixed compression. Written to a temporary file beside the
// target and renamed over it, so a failed write never leaves a partial archive.
//
// Thread: any (no engine state).
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace eh::engine {

struct ArchiveEntry {
  std::string name;   // e.g. "Assets/LuaCode/LuaMain.bytes"
  std::string bytes;  // content, stored unchanged
};

// Throws std::runtime_error with the reason on failure (and a duplicate name is one).
void WriteArchive(const std::filesystem::path& out, std::vector<ArchiveEntry> entries);

}  // namespace eh::engine
