#include "engine/PixelImage.h"

#include <cstring>

namespace eh::engine {

void PixelImage::Fill(Color32 c) {
  // Whole pixels at a time: a byte loop costs a frame a millisecond at phone sizes.
  const uint8_t px[4] = {c.r, c.g, c.b, c.a};
  uint32_t word;
  std::memcpy(&word, px, 4);
  const size_t n = rgba.size() / 4;
  for (size_t i = 0; i < n; ++i) std::memcpy(&rgba[i * 4], &word, 4);
  ++version;
}

}  // namespace eh::engine
