// The signed manifest of an archive, between the archive writer and the archive reader
// (engine-internal: only their .cpp files and their tests include it).
//
// Manifest text, one line each, "\n" ended:
//   emberhost signed archive 1
//   key <hex SHA-256 of the signing key's raw public key>
//   version <minor> <major>      optional: the release the archive is (ArchiveVersion)
//   package <id>                 optional: the package it is for
//   entry <hex SHA-256 of the stored bytes> <method> <crc32, 8 hex> <stored size> <size> <name>
// one "entry" line per archive entry other than the manifest and its signature, in the
// archive's order. The name is the rest of the line, so it may hold blanks but no line
// break.
//
// Thread: any (works on the zip handle it is given). CheckSignature may hash a large
// archive on a few threads of its own, all joined before it returns.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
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

std::string FormatManifest(const std::string& keyId, const std::vector<StoredEntry>& entries,
                           const ArchiveRelease& release = {});

// One "entry" line, as views into the manifest's text.
struct ManifestLine {
  std::string_view sha, name;
  uint16_t method = 0;
  uint32_t crc = 0;
  uint64_t storedSize = 0, size = 0;
};
struct ParsedManifest {
  std::string_view keyId;
  ArchiveRelease release;
  std::vector<ManifestLine> entries;
};
// Reads a manifest's text; its signature is the caller's to check, before trusting any of
// it. False with the reason when it is not in the form above ("its signed manifest is
// malformed at line 4").
bool ParseManifest(std::string_view text, ParsedManifest& out, std::string& why);

// A verified archive's entries as they were checked: every entry's stored bytes back to
// back, so a read inflates exactly the bytes the digests covered and never goes back to
// the file. The manifest and its signature are kept too, as stored entries.
struct CheckedEntry {
  std::string_view name;  // into the manifest kept in CheckedArchive::stored
  uint16_t method = 0;    // ZIP_CM_STORE or ZIP_CM_DEFLATE: the check refuses others
  uint64_t offset = 0;    // of its stored bytes in CheckedArchive::stored
  uint64_t storedSize = 0;
  uint64_t size = 0;  // inflated, as the signed manifest lists it
};
struct CheckedArchive {
  std::unique_ptr<char[]> stored;     // not zero-filled first: every byte is read into
  std::vector<CheckedEntry> entries;  // in the archive's order
  ArchiveRelease release;             // as the verified manifest states it
};

enum class SignatureState { Unsigned, Verified, Refused };
// Checks z's manifest and signature against key and every entry against the manifest,
// reading each entry's stored bytes once, into checked (filled only when Verified).
// Refused carries the reason in why ("entry X differs from its signed manifest").
SignatureState CheckSignature(zip* z, const ArchivePublicKey& key, std::string& why,
                              CheckedArchive& checked);

}  // namespace eh::engine::detail
