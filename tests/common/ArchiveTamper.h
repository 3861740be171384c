// Changes to real archive files, for tests of what a reader refuses: entries replaced,
// removed or added with libzip (which copies the other entries' stored bytes unchanged,
// so a signature entry stays as it was), and the place of each entry's stored bytes in
// the file, for flipping a byte in one.
#pragma once

#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace eh::testing {

inline std::string ReadFileBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// Opens the archive at path for changes, lets edit make them, and writes it back.
inline void EditArchive(const std::filesystem::path& path,
                        const std::function<void(zip_t*)>& edit) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), 0, &err);
  if (!z) throw std::runtime_error("cannot open " + path.string());
  edit(z);
  if (zip_close(z) != 0) {
    std::string why = zip_strerror(z);
    zip_discard(z);
    throw std::runtime_error("cannot write " + path.string() + ": " + why);
  }
}

// Adds name, or replaces its content when it exists. bytes must outlive the call.
inline void PutEntry(const std::filesystem::path& path, const std::string& name,
                     const std::string& bytes) {
  EditArchive(path, [&](zip_t* z) {
    zip_source_t* src = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
    if (!src || zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE) < 0)
      throw std::runtime_error("cannot put " + name);
  });
}

inline void RemoveEntry(const std::filesystem::path& path, const std::string& name) {
  EditArchive(path, [&](zip_t* z) {
    const zip_int64_t i = zip_name_locate(z, name.c_str(), 0);
    if (i < 0 || zip_delete(z, static_cast<zip_uint64_t>(i)) != 0)
      throw std::runtime_error("cannot remove " + name);
  });
}

// An entry's inflated bytes.
inline std::string EntryBytes(const std::filesystem::path& path, const std::string& name) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
  if (!z) throw std::runtime_error("cannot open " + path.string());
  std::string out;
  if (zip_file_t* f = zip_fopen(z, name.c_str(), 0)) {
    char buf[4096];
    for (zip_int64_t n; (n = zip_fread(f, buf, sizeof buf)) > 0;)
      out.append(buf, static_cast<size_t>(n));
    zip_fclose(f);
  } else {
    zip_discard(z);
    throw std::runtime_error("no entry " + name);
  }
  zip_discard(z);
  return out;
}

struct StoredSpan {
  std::string name;
  size_t offset = 0;  // of the entry's stored bytes in the file
  size_t size = 0;
};

// Walks the local headers from the start of the file. Entries written with their sizes
// in the local header only (what libzip writes to a file).
inline std::vector<StoredSpan> StoredSpans(const std::string& zipBytes) {
  auto u16 = [&](size_t at) {
    return static_cast<size_t>(static_cast<uint8_t>(zipBytes[at]) |
                               static_cast<uint8_t>(zipBytes[at + 1]) << 8);
  };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  std::vector<StoredSpan> spans;
  size_t at = 0;
  while (at + 30 <= zipBytes.size() && u32(at) == 0x04034b50) {
    if (u16(at + 6) & 8) throw std::runtime_error("entry sizes are in a data descriptor");
    const size_t stored = u32(at + 18), nameLen = u16(at + 26), extraLen = u16(at + 28);
    StoredSpan s;
    s.name = zipBytes.substr(at + 30, nameLen);
    s.offset = at + 30 + nameLen + extraLen;
    s.size = stored;
    spans.push_back(s);
    at = s.offset + stored;
  }
  return spans;
}

}  // namespace eh::testing
