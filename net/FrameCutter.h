// Cuts a received byte stream back into frames: a 4-byte big-endian payload length, then
// the payload. SocketClient feeds it every read; it is apart from the socket so that the
// reassembly can be driven (and fuzzed) without a connection.
//
// Memory grows only with bytes that arrived: a length header alone reserves nothing.
//
// Thread: one thread at a time (the read completion of one connection).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "net/ConverterBigLittle.h"

namespace eh::net {

class FrameCutter {
 public:
  // A buffer that grew past shrinkAbove bytes of capacity is given back once it holds
  // fewer than shrinkBelow bytes, so one large frame does not pin its memory.
  FrameCutter(size_t shrinkAbove, size_t shrinkBelow)
      : shrinkAbove_(shrinkAbove), shrinkBelow_(shrinkBelow) {}

  // Appends bytes, then hands every whole frame, in order, to onFrame(std::string_view)
  // as a view into the buffer (valid only during that call). onFrame returns true when
  // it took the frame; false stops the cut, and that frame is dropped with it (the
  // connection is closing). Returns how many frames were taken. An exception from
  // onFrame leaves the cutter in an unspecified but valid state.
  template <class OnFrame>
  size_t Append(std::string_view bytes, OnFrame&& onFrame) {
    mem_.append(bytes.data(), bytes.size());
    size_t taken = 0;
    size_t pos = 0;
    while (mem_.size() - pos >= 4) {
      uint32_t raw;
      std::memcpy(&raw, mem_.data() + pos, 4);
      const uint32_t len = ConverterBigLittle::ReverseBytes(raw);
      if (static_cast<uint64_t>(mem_.size() - pos - 4) < len) break;
      const std::string_view payload(mem_.data() + pos + 4, len);
      pos += 4 + static_cast<size_t>(len);
      if (!onFrame(payload)) break;
      ++taken;
    }
    // Compaction: the unfinished remainder moves to the start (nothing to move when no
    // frame was cut, so a long frame is not copied again on every read).
    if (pos > 0) mem_.erase(0, pos);
    if (mem_.capacity() > shrinkAbove_ && mem_.size() < shrinkBelow_) mem_.shrink_to_fit();
    return taken;
  }

  // Bytes held that do not form a whole frame yet.
  size_t Pending() const { return mem_.size(); }
  size_t Capacity() const { return mem_.capacity(); }

 private:
  std::string mem_;
  size_t shrinkAbove_;
  size_t shrinkBelow_;
};

}  // namespace eh::net
