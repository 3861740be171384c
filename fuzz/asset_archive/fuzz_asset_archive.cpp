// Fuzz target for the script archive reader. Input: the bytes of a script archive, as a
// download or an installed update might deliver them. Opening either fails with a reason
// or gives an archive whose every listed asset reads the same bytes each time or fails
// with one error line; after Unload nothing is found.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/AssetArchive.h"
#include "engine/Log.h"
#include "fuzz/FuzzCheck.h"

namespace {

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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  auto sink = std::make_shared<ErrorCounter>();
  g_log = sink.get();
  Log::AddSink(sink);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string error;
  auto archive = AssetArchive::FromBytes(std::string(reinterpret_cast<const char*>(data), size),
                                         "fuzz.assetpk", &error);
  if (!archive) {
    FUZZ_CHECK(!error.empty());
    return 0;
  }
  FUZZ_CHECK(archive->IsLoaded());
  const std::vector<std::string> names = archive->AssetNames();
  for (const std::string& name : names) {
    FUZZ_CHECK(name.empty() || name.back() != '/');  // folder entries are not assets
    const size_t before = g_log->errors;
    const std::optional<std::string> first = archive->LoadText(name);
    FUZZ_CHECK(g_log->errors - before == (first ? 0u : 1u));
    FUZZ_CHECK(archive->LoadText(name) == first);
  }
  archive->Unload();
  FUZZ_CHECK(!archive->IsLoaded() && archive->AssetNames().empty());
  for (const std::string& name : names) FUZZ_CHECK(!archive->LoadText(name));
  return 0;
}
