// ZipHelper: unpacks LZMA payloads in the LZMA-alone container, from bytes or a file,
// into bytes or a file.
//
// Container: 5 property bytes (lc/lp/pb byte, dictionary size as 32-bit little-endian),
// the uncompressed size as 64-bit signed little-endian (-1: not given, the stream ends
// with an end marker), then the LZMA stream. Decoding is liblzma's.
//
// Contract of all three operations:
// - Every failure gives nullopt or false; nothing is thrown and nothing is logged.
// - The output must be exactly the declared size: a stream that ends early, runs on past
//   the declared size, or is followed by further bytes is a failure.
// - Memory is bounded: the decoder refuses dictionaries above kMemoryLimit, input and
//   output move in chunks of kChunkSize, and a declared size reserves nothing: only what
//   has been decoded is held.
// - A file output is written to a temporary file beside the target, synced, then renamed
//   over it, so a failed decode leaves the target as it was (absent stays absent). A link
//   is written through to the file it names; a replaced file keeps its permission bits.
//   The output's folder must exist. Input files are opened read-only.
// - A path holding a NUL byte is a failure, never a different file.
//
// Thread: any. No shared state; the operations may run at the same time on any threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace eh::util {

class ZipHelper {
 public:
  ZipHelper() = delete;

  // Enough for a 128 MiB dictionary (twice what xz's largest preset uses) and the
  // decoder's own state.
  static constexpr uint64_t kMemoryLimit = 129ull << 20;
  static constexpr size_t kChunkSize = 64 * 1024;

  // The most bytes one call decodes, a host setting: a payload of a few KiB can decode to
  // GiBs, which would fill a phone's memory or disk. A payload that declares more, or
  // (size -1) runs on past it, fails at that point. The default is the web requests' body
  // limit. Any thread; a change applies to calls that start after it.
  static constexpr uint64_t kDefaultMaxDecodedBytes = uint64_t{128} << 20;  // 128 MiB
  static uint64_t MaxDecodedBytes();
  // Positive; 0 throws std::invalid_argument.
  static void SetMaxDecodedBytes(uint64_t n);

  // The decoded bytes; nullopt when they are zero bytes or on any failure.
  static std::optional<std::string> DecompressionToBuff(std::string_view intputData);
  // Decodes into outputFileName (created or replaced); zero decoded bytes give an empty
  // file. True on success.
  static bool DecompressionData(std::string_view intputData, const std::string& outputFileName);
  // Decodes the file intputFileName into outputFileName (created or replaced). A missing
  // input fails without creating the output. Input and output may be the same file.
  static bool DecompressionFile(const std::string& intputFileName,
                                const std::string& outputFileName);
};

}  // namespace eh::util
