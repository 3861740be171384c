// libFuzzer target for ZipHelper's LZMA-alone decoding. Each input is a container. The
// chunked decoder must agree with liblzma run over the whole input in one call, under
// the same rules: the bytes when the stream decodes completely to exactly its declared
// size and nothing follows it, null otherwise. A disagreement is reported as a crash.
//
//   fuzz_util_lzma -max_len=4096 <work folder> fuzz/lzma/corpus
#include <lzma.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "util/ZipHelper.h"

namespace {

// Larger outputs are left unchecked (a few KiB of LZMA may expand to many MiB).
constexpr size_t kReferenceCap = 8u << 20;

struct Reference {
  bool checked = false;
  std::optional<std::string> bytes;
};

Reference DecodeWhole(std::string_view in) {
  Reference ref;
  if (in.size() < 13) {
    ref.checked = true;
    return ref;
  }
  uint64_t declared = 0;
  for (int i = 12; i >= 5; --i)
    declared = declared << 8 | static_cast<uint8_t>(in[static_cast<size_t>(i)]);
  const auto size = static_cast<int64_t>(declared);

  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_alone_decoder(&s, eh::util::ZipHelper::kMemoryLimit) != LZMA_OK) std::abort();
  static std::string out(kReferenceCap + 1, '\0');  // once: filling it per run would dominate
  s.next_in = reinterpret_cast<const uint8_t*>(in.data());
  s.avail_in = in.size();
  s.next_out = reinterpret_cast<uint8_t*>(out.data());
  s.avail_out = out.size();
  lzma_ret r = lzma_code(&s, LZMA_FINISH);
  const size_t produced = out.size() - s.avail_out;
  const bool rest = s.avail_in != 0;
  lzma_end(&s);
  if (r == LZMA_OK && produced > kReferenceCap) return ref;  // too large to compare
  ref.checked = true;
  if (r != LZMA_STREAM_END || rest || size < -1 ||
      (size >= 0 && produced != static_cast<uint64_t>(size)))
    return ref;
  if (produced > 0) ref.bytes = out.substr(0, produced);
  return ref;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::optional<std::string> ours = eh::util::ZipHelper::DecompressionToBuff(in);
  const Reference ref = DecodeWhole(in);
  if (!ref.checked) return 0;
  if (ours.has_value() != ref.bytes.has_value() || (ours && *ours != *ref.bytes)) {
    std::fprintf(
        stderr, "ZipHelper answered %s, liblzma in one call %s\n",
        ours ? ("bytes (" + std::to_string(ours->size()) + ")").c_str() : "null",
        ref.bytes ? ("bytes (" + std::to_string(ref.bytes->size()) + ")").c_str() : "null");
    std::abort();
  }
  return 0;
}
