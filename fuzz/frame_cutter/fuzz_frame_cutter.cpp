// Fuzz target for the frame cutter of the TCP client. Input: one byte that chooses how the
// stream is split into reads and at which frame a close stops a cut, then the received
// stream itself. Whatever the split, the frames handed out must be exactly those of the
// stream read whole, each as soon as its last byte has arrived, and the cutter must hold
// just the unfinished remainder.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "net/FrameCutter.h"

namespace {

using eh::net::FrameCutter;

struct Frame {
  size_t end;  // stream offset just past the frame
  std::string_view payload;
};

// The frames of the stream read in one piece, as the wire format defines them.
std::vector<Frame> WholeFrames(std::string_view s, size_t& remainderStart) {
  std::vector<Frame> out;
  size_t pos = 0;
  while (s.size() - pos >= 4) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data() + pos);
    const uint64_t len =
        (uint64_t{p[0]} << 24) | (uint64_t{p[1]} << 16) | (uint64_t{p[2]} << 8) | p[3];
    if (s.size() - pos - 4 < len) break;
    out.push_back({pos + 4 + len, s.substr(pos + 4, len)});
    pos += 4 + len;
  }
  remainderStart = pos;
  return out;
}

// Read sizes from a small generator: mostly short reads, so headers and payloads split.
struct Reads {
  explicit Reads(uint8_t seed) : state(seed * 2654435761u + 1), cap(kCaps[seed % 4]) {}
  size_t Next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state % cap + 1;
  }
  static constexpr size_t kCaps[] = {1, 5, 64, 40000};
  uint32_t state;
  size_t cap;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t control = data[0];
  const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);
  size_t remainderStart = 0;
  const std::vector<Frame> whole = WholeFrames(stream, remainderStart);

  // Split into reads: every frame leaves with the read that completes it, in order.
  {
    FrameCutter cutter(8 * 32767, 32767);
    Reads reads(control);
    size_t fed = 0, next = 0;
    while (fed < stream.size()) {
      const size_t n = std::min(reads.Next(), stream.size() - fed);
      const size_t taken = cutter.Append(stream.substr(fed, n), [&](std::string_view payload) {
        FUZZ_CHECK(next < whole.size() && payload == whole[next].payload);
        ++next;
        return true;
      });
      fed += n;
      size_t due = next - taken;
      while (due < whole.size() && whole[due].end <= fed) ++due;
      FUZZ_CHECK(due == next);  // nothing whole is held back, nothing is handed out early
      FUZZ_CHECK(cutter.Pending() == fed - (next ? whole[next - 1].end : 0));
    }
    FUZZ_CHECK(next == whole.size());
    FUZZ_CHECK(cutter.Pending() == stream.size() - remainderStart);
  }

  // A close stops one cut at a chosen frame: that frame is dropped, the others follow on
  // the next read in order. A small shrink threshold exercises the give-back of memory.
  {
    constexpr size_t kShrinkAbove = 64, kShrinkBelow = 16;
    FrameCutter cutter(kShrinkAbove, kShrinkBelow);
    Reads reads(static_cast<uint8_t>(control >> 2));
    const size_t stopAt = control % 8;
    size_t calls = 0;
    std::vector<std::string> kept;  // a payload view dies with its call: keep copies
    auto keep = [&](std::string_view payload) {
      if (calls++ == stopAt) return false;
      kept.emplace_back(payload);
      return true;
    };
    size_t fed = 0;
    while (fed < stream.size()) {
      const size_t n = std::min(reads.Next(), stream.size() - fed);
      cutter.Append(stream.substr(fed, n), keep);
      fed += n;
      FUZZ_CHECK(cutter.Capacity() <= kShrinkAbove || cutter.Pending() >= kShrinkBelow);
    }
    cutter.Append({}, keep);  // a stop may have left whole frames behind: one more cut
    std::vector<std::string> expected;
    for (size_t i = 0; i < whole.size(); ++i)
      if (i != stopAt) expected.emplace_back(whole[i].payload);
    FUZZ_CHECK(kept == expected);
    FUZZ_CHECK(cutter.Pending() == stream.size() - remainderStart);
  }
  return 0;
}
