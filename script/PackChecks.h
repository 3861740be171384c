// The packer's checks, each on its own so that a packing option can add its own beside
// them: which files of a source folder are modules, that every module compiles, that the
// protocol file is a descriptor set the scripts can register, that the entry modules are
// there; and the listing of an archive.
//
// Thread: any (no engine state).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace eh::script {

struct PackModule {
  std::filesystem::path rel;  // below the source folder, e.g. "Hotfix/LuaHotfixMain.lua"
  std::string bytes;
};

// Why the file at rel (below the source folder) is not packed as a module, or nothing
// when it is one (a ".lua" file). "proto.bytes" at the top is not a module either, but
// the packer takes it as the protocol file when none is given, so it has no reason.
std::optional<std::string> SkipReason(const std::filesystem::path& rel);

// The compiler's message for each module that does not compile, shown as the source
// folder joined with the module's file ("src/LuaMain.lua:3: ...").
std::vector<std::string> CompileErrors(const std::filesystem::path& src,
                                       const std::vector<PackModule>& modules);

// Why bytes are not a descriptor set that protobuf.c's register accepts (a .proto text,
// a set written without --include_imports...), or nothing when they are.
std::optional<std::string> ProtoSetError(std::string_view bytes);

// A warning per entry module the archive lacks ("Hotfix/LuaHotfixMain", "LuaMain"):
// without it the host's require of that module fails.
std::vector<std::string> MissingEntryModules(const std::vector<PackModule>& modules);

struct ArchiveListing {
  struct Entry {
    std::string name;
    uint64_t size = 0;     // bytes once unpacked
    bool readable = true;  // false: the host would refuse it (corrupt, or too large)
  };
  std::vector<Entry> entries;  // in the archive's order
  // "not signed"; "signed with key <id>" when no public key was given to check it;
  // "signature verifies with key <id>" or "signature refused: <why>" when one was.
  std::string signature;
  bool signatureRefused = false;  // a public key was given and the signature failed it
};

// Throws std::runtime_error when path is not a readable archive, or publicKeyPem holds
// no public key.
ArchiveListing ListArchive(const std::filesystem::path& path,
                           const std::optional<std::string>& publicKeyPem = std::nullopt);

}  // namespace eh::script
