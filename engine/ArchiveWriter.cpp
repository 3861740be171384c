#include "engine/ArchiveWriter.h"

#include <zip.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <system_error>

#include "engine/ArchiveManifest.h"
#include "engine/ArchiveSignature.h"
#include "engine/Handle.h"

namespace eh::engine {
namespace {

// 1980-01-01 00:00, the earliest time a zip entry can carry: no build date leaks in.
constexpr time_t kFixedTime = 315532800;

// Until zip_close has written it, a failed archive is thrown away, never half written.
using ZipHandle = Handle<zip_t, zip_discard>;

std::string ZipError(zip_t* z) {
  return zip_strerror(z);
}

std::string OpenError(int code) {
  zip_error_t ze;
  zip_error_init_with_code(&ze, code);
  std::string msg = zip_error_strerror(&ze);
  zip_error_fini(&ze);
  return msg;
}

// Adds one entry with the fixed settings; the source borrows bytes, which must outlive
// the zip_close that writes them.
void AddEntry(zip_t* z, const std::string& name, const std::string& bytes,
              zip_int32_t method = ZIP_CM_DEFLATE) {
  zip_source_t* src = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
  if (!src) throw std::runtime_error("archive entry " + name + ": " + ZipError(z));
  zip_int64_t idx = zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8);
  if (idx < 0) {
    zip_source_free(src);
    throw std::runtime_error("archive entry " + name + ": " + ZipError(z));
  }
  const auto i = static_cast<zip_uint64_t>(idx);
  zip_set_file_compression(z, i, method, method == ZIP_CM_STORE ? 0 : 9);
  zip_file_set_mtime(z, i, kFixedTime, 0);
  zip_file_set_external_attributes(z, i, 0, ZIP_OPSYS_UNIX, 0100644u << 16);
}

// Writes z out; on failure the handle is discarded and the reason thrown.
void Close(ZipHandle z, const std::filesystem::path& out) {
  zip_t* raw = z.Release();
  if (zip_close(raw) != 0) {
    std::string msg = ZipError(raw);
    zip_discard(raw);
    throw std::runtime_error("cannot write archive " + out.string() + ": " + msg);
  }
}

// Adds the manifest of the archive at file (written, not yet in place) and its
// signature. The manifest needs the entries' stored bytes, which exist only once
// libzip has compressed them, hence the second open; libzip copies the existing
// entries' data unchanged when it writes the file again.
void Sign(const std::filesystem::path& file, const std::filesystem::path& out,
          const ArchiveSigningKey& signer, const ArchiveRelease& release) {
  int err = 0;
  ZipHandle z(zip_open(file.c_str(), 0, &err));
  if (!z) throw std::runtime_error("cannot reopen archive " + out.string() + ": " + OpenError(err));
  std::vector<detail::StoredEntry> stored;
  std::string error;
  if (!detail::ReadStoredEntries(z.Get(), stored, error))
    throw std::runtime_error("cannot sign archive " + out.string() + ": " + error);
  const std::string manifest = detail::FormatManifest(signer.Id(), stored, release);
  const std::string signature = signer.Sign(manifest);
  // Stored as they are: the signature covers the manifest's bytes, so every stored byte
  // of either is one the check reads.
  AddEntry(z.Get(), kArchiveManifestEntry, manifest, ZIP_CM_STORE);
  AddEntry(z.Get(), kArchiveSignatureEntry, signature, ZIP_CM_STORE);
  Close(std::move(z), out);
}

}  // namespace

void WriteArchive(const std::filesystem::path& out, std::vector<ArchiveEntry> entries,
                  const ArchiveSigningKey* signer, const ArchiveRelease& release) {
  if (!signer && (release.version || !release.packageId.empty()))
    throw std::runtime_error(
        "a version or package id is signed into the archive: it needs a signer");
  if (!release.packageId.empty() && !ArchiveRelease::IsValidPackageId(release.packageId))
    throw std::runtime_error("package id '" + release.packageId +
                             "': use 1 to 200 letters, digits, '.', '_' or '-'");
  if (release.version && (release.version->minor < 1 || release.version->major < 1))
    throw std::runtime_error("version " + release.version->Text() +
                             ": both numbers must be at least 1");
  std::sort(entries.begin(), entries.end(),
            [](const ArchiveEntry& a, const ArchiveEntry& b) { return a.name < b.name; });
  for (size_t i = 1; i < entries.size(); ++i)
    if (entries[i].name == entries[i - 1].name)
      throw std::runtime_error("duplicate archive entry: " + entries[i].name);
  if (signer) {
    for (const auto& e : entries) {
      if (e.name == kArchiveManifestEntry || e.name == kArchiveSignatureEntry)
        throw std::runtime_error("archive entry " + e.name +
                                 ": the name is reserved for the signature");
      // The manifest lists one entry per line.
      if (e.name.find_first_of("\r\n") != std::string::npos)
        throw std::runtime_error("archive entry name holds a line break: " + e.name);
    }
  }

  std::error_code ec;
  if (out.has_parent_path()) std::filesystem::create_directories(out.parent_path(), ec);
  std::random_device rd;
  const std::filesystem::path tmp = out.string() + ".tmp" + std::to_string(rd());

  try {
    int err = 0;
    ZipHandle z(zip_open(tmp.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err));
    if (!z)
      throw std::runtime_error("cannot create archive " + out.string() + ": " + OpenError(err));
    for (auto& e : entries) AddEntry(z.Get(), e.name, e.bytes);
    Close(std::move(z), out);
    if (signer) Sign(tmp, out, *signer, release);
  } catch (...) {
    std::filesystem::remove(tmp, ec);
    throw;
  }
  std::filesystem::rename(tmp, out, ec);
  if (ec) {
    std::filesystem::remove(tmp, ec);
    throw std::runtime_error("cannot write archive " + out.string() + ": " + ec.message());
  }
}

}  // namespace eh::engine
