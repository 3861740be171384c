// Fuzz target for the script archive reader. Input: the bytes of a script archive, as a
// download or an installed update might deliver them. Opened twice: as it is, and as the
// boot opens an update, checked against a public key and required to be signed. Either
// open fails with a reason or gives an archive whose every listed asset reads the same
// bytes each time or fails with one error line; after Unload nothing is found. An archive
// that passes the check verified its signature, and reads what the unchecked reader
// reads wherever both read an asset.
//
// The seeds signed_* are signed with the key below, whose private half was thrown away
// once they were made: mutations reach the check's refusals, and the verified paths
// through the unchanged seeds.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ArchiveSignature.h"
#include "engine/AssetArchive.h"
#include "engine/Log.h"
#include "fuzz/FuzzCheck.h"

namespace {

using eh::engine::ArchiveCheck;
using eh::engine::ArchivePublicKey;
using eh::engine::AssetArchive;
using eh::engine::Log;
using eh::engine::LogLevel;

// Counts error lines instead of printing them (a fuzz run writes millions).
struct ErrorCounter : eh::engine::LogSink {
  void Write(LogLevel level, std::string_view) override {
    if (level == LogLevel::Error) ++errors;
  }
  size_t errors = 0;
};
ErrorCounter* g_log = nullptr;
ArchiveCheck g_check;

constexpr const char* kSeedKey =
    "-----BEGIN PUBLIC KEY-----\n"
    "MCowBQYDK2VwAyEALb98Iqg/FVzyV6HGcMw4sO6GOrhjl85S6KYQ+O/eLRc=\n"
    "-----END PUBLIC KEY-----\n";

// Opens the bytes with the check given and tests the properties above; the readable
// assets' bytes, by name, go into *read (null: not kept).
std::shared_ptr<AssetArchive> OpenAndRead(const std::string& bytes, const ArchiveCheck& check,
                                          std::vector<std::pair<std::string, std::string>>* read) {
  std::string error;
  auto archive = AssetArchive::FromBytes(bytes, "fuzz.assetpk", &error, check);
  if (!archive) {
    FUZZ_CHECK(!error.empty());
    return nullptr;
  }
  FUZZ_CHECK(archive->IsLoaded());
  FUZZ_CHECK(archive->SignatureVerified() == (check.key != nullptr));
  const std::vector<std::string> names = archive->AssetNames();
  for (const std::string& name : names) {
    FUZZ_CHECK(name.empty() || name.back() != '/');  // folder entries are not assets
    const size_t before = g_log->errors;
    const std::optional<std::string> first = archive->LoadText(name);
    FUZZ_CHECK(g_log->errors - before == (first ? 0u : 1u));
    FUZZ_CHECK(archive->LoadText(name) == first);
    if (first && read) read->emplace_back(name, *first);
  }
  archive->Unload();
  FUZZ_CHECK(!archive->IsLoaded() && archive->AssetNames().empty());
  for (const std::string& name : names) FUZZ_CHECK(!archive->LoadText(name));
  return archive;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  auto sink = std::make_shared<ErrorCounter>();
  g_log = sink.get();
  Log::AddSink(sink);
  std::string error;
  g_check.key = ArchivePublicKey::FromPem(kSeedKey, &error);
  FUZZ_CHECK(g_check.key);
  g_check.requireSigned = true;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::vector<std::pair<std::string, std::string>> plain, checked;
  const bool opened = OpenAndRead(bytes, {}, &plain) != nullptr;
  if (OpenAndRead(bytes, g_check, &checked) && opened) {
    // What the check verified is what is read: where both readers read an asset, they
    // read the same bytes.
    for (const auto& [name, text] : checked)
      for (const auto& [plainName, plainText] : plain)
        if (plainName == name) FUZZ_CHECK(plainText == text);
  }
  return 0;
}
