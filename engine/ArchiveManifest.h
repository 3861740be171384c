// The signed manifest of an archive, between the archive writer and the archive reader
// (engine-internal: only their .cpp files include it).
//
// Manifest text, one line each, "\n" ended:
//   emberhost signed archive 1
//   key <hex SHA-256 of the signing key's raw public key>
//   entry <hex SHA-256 of the stored bytes> <method> <crc32, 8 hex> <stored size> <size> <name>
// one "entry" line per archive entry other than the manifest and its signature, in the
// archive's order. The name is the rest of the line, so it may hold blanks but no line
// break.
//
// Thread: any (works on the zip handle it is given).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/ArchiveSignature.h"

struct zip;

namespace eh::engine::detail {

struct StoredEntry {
  std::string name;
  uint16_t method = 0;
  uint32_t crc = 0;
  uint64_t storedSize = 0;
  uint64_t size = 0;
  std::string sha256;  // hex, over the bytes as stored
};

// Every entry of z but the manifest and its signature. False with the reason in error
// when an entry cannot be read.
bool ReadStoredEntries(zip* z, std::vector<StoredEntry>& out, std::string& error);

std::string FormatManifest(const std::string& keyId, const std::vector<StoredEntry>& entries);

enum class SignatureState { Unsigned, Verified, Refused };
// Checks z's manifest and signature against key and every entry against the manifest.
// Refused carries the reason in why ("entry X differs from its signed manifest").
SignatureState CheckSignature(zip* z, const ArchivePublicKey& key, std::string& why);

}  // namespace eh::engine::detail
