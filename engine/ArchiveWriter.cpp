#include "engine/ArchiveWriter.h"

#include <zip.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <system_error>

#include "engine/Handle.h"

namespace eh::engine {
namespace {

// 1980-01-01 00:00, the earliest time a zip entry can carry: no build date leaks in.
constexpr time_t kFixedTime = 315532800;

// Until zip_close has written it, a failed archive is thrown away, never half written.
using ZipHandle = Handle<zip_t, zip_discard>;

std::string ZipError(zip_t* z) { return zip_strerror(z); }

}  // namespace

void WriteArchive(const std::filesystem::path& out, std::vector<ArchiveEntry> entries) {
  std::sort(entries.begin(), entries.end(),
            [](const ArchiveEntry& a, const ArchiveEntry& b) { return a.name < b.name; });
  for (size_t i = 1; i < entries.size(); ++i)
    if (entries[i].name == entries[i - 1].name)
      throw std::runtime_error("duplicate archive entry: " + entries[i].name);

  std::error_code ec;
  if (out.has_parent_path()) std::filesystem::create_directories(out.parent_path(), ec);
  std::random_device rd;
  const auto tmp = out.string() + ".tmp" + std::to_string(rd());

  int err = 0;
  ZipHandle z(zip_open(tmp.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err));
  if (!z) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, err);
    std::string msg = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    throw std::runtime_error("cannot create archive " + out.string() + ": " + msg);
  }
  for (auto& e : entries) {
    // The source borrows the bytes; they outlive zip_close below.
    zip_source_t* src = zip_source_buffer(z.Get(), e.bytes.data(), e.bytes.size(), 0);
    if (!src) throw std::runtime_error("archive entry " + e.name + ": " + ZipError(z.Get()));
    zip_int64_t idx = zip_file_add(z.Get(), e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (idx < 0) {
      zip_source_free(src);
      throw std::runtime_error("archive entry " + e.name + ": " + ZipError(z.Get()));
    }
    zip_set_file_compression(z.Get(), static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 9);
    zip_file_set_mtime(z.Get(), static_cast<zip_uint64_t>(idx), kFixedTime, 0);
    zip_file_set_external_attributes(z.Get(), static_cast<zip_uint64_t>(idx), 0, ZIP_OPSYS_UNIX,
                                     0100644u << 16);
  }
  zip_t* raw = z.Release();
  if (zip_close(raw) != 0) {
    std::string msg = ZipError(raw);
    zip_discard(raw);
    std::filesystem::remove(tmp, ec);
    throw std::runtime_error("cannot write archive " + out.string() + ": " + msg);
  }
  std::filesystem::rename(tmp, out, ec);
  if (ec) {
    std::filesystem::remove(tmp, ec);
    throw std::runtime_error("cannot write archive " + out.string() + ": " + ec.message());
  }
}

}  // namespace eh::engine
