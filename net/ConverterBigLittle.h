// Byte-order reversal for 16-, 32- and 64-bit unsigned values (the wire is big-endian).
//
// Thread: any (no state).
#pragma once

#include <cstdint>

namespace eh::net {

struct ConverterBigLittle {
  static constexpr uint16_t ReverseBytes(uint16_t v) {
    return static_cast<uint16_t>((v >> 8) | (v << 8));
  }
  static constexpr uint32_t ReverseBytes(uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0x0000FF00u) | ((v << 8) & 0x00FF0000u) | (v << 24);
  }
  static constexpr uint64_t ReverseBytes(uint64_t v) {
    return (static_cast<uint64_t>(ReverseBytes(static_cast<uint32_t>(v))) << 32) |
           ReverseBytes(static_cast<uint32_t>(v >> 32));
  }
};

}  // namespace eh::net
