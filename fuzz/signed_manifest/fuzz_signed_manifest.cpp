// Fuzz target for the signed manifest's parser and the release check of script updates.
// Input: the text of a manifest, as an archive carries it (its signature is checked before
// the parser sees it, so a signer's mistakes and a future packer's forms land here).
// The parser fails with a reason or gives a manifest whose release is in range and that
// reads back the same once written out again; the check accepts a release exactly when
// it names the required package and its version is no older than either floor, compared
// major first.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "engine/ArchiveManifest.h"
#include "engine/ArchiveSignature.h"
#include "fuzz/FuzzCheck.h"

namespace {

using eh::engine::ArchiveRelease;
using eh::engine::ArchiveVersion;
using eh::engine::ReleaseRequirement;
namespace detail = eh::engine::detail;

// The order of versions, written apart from the host's: major, then minor.
bool Older(const ArchiveVersion& a, const ArchiveVersion& b) {
  return std::tie(a.major, a.minor) < std::tie(b.major, b.minor);
}

bool Accepts(const ArchiveRelease& r, const ReleaseRequirement& need) {
  if (need.packageId.empty() || r.packageId != need.packageId || !r.version) return false;
  if (need.packaged && Older(*r.version, *need.packaged)) return false;
  if (need.highestRun && Older(*r.version, *need.highestRun)) return false;
  return true;
}

void CheckVersion(const ArchiveVersion& v) {
  FUZZ_CHECK(v.minor >= 1 && v.major >= 1);
  FUZZ_CHECK(ArchiveVersion::Parse(v.Text()) == v);
}

// Requirements around the release: the fixed ones, and ones at and next to its version.
std::vector<ReleaseRequirement> RequirementsFor(const ArchiveRelease& r) {
  std::vector<ReleaseRequirement> needs = {
      {"com.example.game", ArchiveVersion{1, 1}, std::nullopt},
      {"com.example.game", ArchiveVersion{5, 2}, ArchiveVersion{3, 3}},
      {"", std::nullopt, std::nullopt},
      {r.packageId, std::nullopt, std::nullopt},
  };
  if (r.version) {
    const ArchiveVersion v = *r.version;
    needs.push_back({r.packageId, v, v});
    if (v.minor < 2147483647)
      needs.push_back({r.packageId, ArchiveVersion{v.minor + 1, v.major}, v});
    if (v.major < 2147483647) needs.push_back({r.packageId, v, ArchiveVersion{1, v.major + 1}});
    if (v.minor > 1)
      needs.push_back({r.packageId, std::nullopt, ArchiveVersion{v.minor - 1, v.major}});
  }
  return needs;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  // The version texts of --version and of the data folder's record.
  if (const auto v = ArchiveVersion::Parse(text)) CheckVersion(*v);

  detail::ParsedManifest parsed;
  std::string why;
  if (!detail::ParseManifest(text, parsed, why)) {
    FUZZ_CHECK(!why.empty());
    return 0;
  }
  const ArchiveRelease& r = parsed.release;
  if (r.version) CheckVersion(*r.version);
  FUZZ_CHECK(r.packageId.empty() || ArchiveRelease::IsValidPackageId(r.packageId));

  // Written out again, the same manifest reads back.
  std::vector<detail::StoredEntry> entries;
  for (const auto& e : parsed.entries)
    entries.push_back(
        {std::string(e.name), e.method, e.crc, e.storedSize, e.size, std::string(e.sha)});
  const std::string again = detail::FormatManifest(std::string(parsed.keyId), entries, r);
  detail::ParsedManifest reread;
  FUZZ_CHECK(detail::ParseManifest(again, reread, why));
  FUZZ_CHECK(reread.keyId == parsed.keyId && reread.release.version == r.version &&
             reread.release.packageId == r.packageId);
  FUZZ_CHECK(reread.entries.size() == parsed.entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto &a = reread.entries[i], &b = parsed.entries[i];
    FUZZ_CHECK(a.sha == b.sha && a.name == b.name && a.method == b.method && a.crc == b.crc &&
               a.storedSize == b.storedSize && a.size == b.size);
  }

  for (const auto& need : RequirementsFor(r)) {
    const auto refusal = eh::engine::ReleaseRefusal(r, need);
    FUZZ_CHECK(refusal.has_value() != Accepts(r, need));
    FUZZ_CHECK(!refusal || !refusal->empty());
  }
  return 0;
}
