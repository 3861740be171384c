// Zips written by hand, for tests of what a reader refuses to inflate: one entry whose
// headers say whatever the test needs (method, CRC, declared size), and a zip bomb of
// many MiB of zero bytes made in about its compressed size of memory.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>

namespace eh::testing {

inline void PutLe(std::string& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A zip of one entry: `stored` as its bytes, the headers claiming method, crc and size.
inline std::string OneEntryZip(const std::string& name, uint16_t method, const std::string& stored,
                               uint32_t crc, uint32_t declaredSize) {
  auto header = [&](bool central) {
    std::string h;
    PutLe(h, central ? 0x02014b50 : 0x04034b50, 4);
    if (central) PutLe(h, 20, 2);  // made by
    PutLe(h, 20, 2);               // needed
    PutLe(h, 0, 2);                // flags
    PutLe(h, method, 2);
    PutLe(h, 0, 2);     // time
    PutLe(h, 0x21, 2);  // date: 1980-01-01
    PutLe(h, crc, 4);
    PutLe(h, stored.size(), 4);
    PutLe(h, declaredSize, 4);
    PutLe(h, name.size(), 2);
    PutLe(h, 0, 2);  // extra
    if (central) {
      PutLe(h, 0, 2);  // comment
      PutLe(h, 0, 2);  // disk
      PutLe(h, 0, 2);  // internal attributes
      PutLe(h, 0, 4);  // external attributes
      PutLe(h, 0, 4);  // local header offset
    }
    return h + name;
  };
  std::string zip = header(false) + stored;
  const size_t cdOffset = zip.size();
  const std::string cd = header(true);
  zip += cd;
  PutLe(zip, 0x06054b50, 4);
  PutLe(zip, 0, 2);
  PutLe(zip, 0, 2);
  PutLe(zip, 1, 2);
  PutLe(zip, 1, 2);
  PutLe(zip, cd.size(), 4);
  PutLe(zip, cdOffset, 4);
  PutLe(zip, 0, 2);
  return zip;
}

// Raw deflate (no zlib header), as a zip entry stores it.
inline std::string RawDeflate(const std::string& text) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, text.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

inline uint32_t Crc32(const std::string& bytes) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// A zip of one deflated entry of `mib` MiB of zero bytes whose headers declare
// `declaredSize`. After a full flush a deflate stream no longer refers back, so one MiB
// of zeros compressed that way is a piece that can be repeated: n pieces inflate to n MiB.
inline std::string ZipBomb(const std::string& name, uint32_t mib, uint32_t declaredSize) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
  const std::string zeros(1 << 20, '\0');
  std::string piece(deflateBound(&z, zeros.size()) + 64, '\0');
  auto run = [&](const std::string& in, int flush) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(piece.data());
    z.avail_out = static_cast<uInt>(piece.size());
    EXPECT_NE(deflate(&z, flush), Z_STREAM_ERROR);
    EXPECT_EQ(z.avail_in, 0u);
    return piece.substr(0, piece.size() - z.avail_out);
  };
  const std::string first = run(zeros, Z_FULL_FLUSH);
  const std::string repeated = run(zeros, Z_FULL_FLUSH);
  const std::string last = run("", Z_FINISH);
  deflateEnd(&z);
  std::string data = first;
  for (uint32_t i = 1; i < mib; ++i) data += repeated;
  data += last;

  uLong crc = Crc32(zeros);
  const uLong mibCrc = crc;
  for (uint32_t i = 1; i < mib; ++i) crc = crc32_combine(crc, mibCrc, 1 << 20);
  return OneEntryZip(name, 8, data, static_cast<uint32_t>(crc), declaredSize);
}

}  // namespace eh::testing
