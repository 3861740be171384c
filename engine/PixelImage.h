// An 8-bit RGBA image, rows from the top (as image files store them): what the UI renderer
// draws into and a movie player's frames.
//
// Thread: plain value; any thread that owns it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/Color32.h"

namespace eh::engine {

struct PixelImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;  // width * height * 4
  // Bumped by whoever changes the pixels, so users can tell a stale copy.
  uint64_t version = 0;

  PixelImage() = default;
  PixelImage(int w, int h) : width(w), height(h), rgba(static_cast<size_t>(w) * h * 4, 0) {}
  uint8_t* At(int x, int y) { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
  const uint8_t* At(int x, int y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
  void Fill(Color32 c);
};

}  // namespace eh::engine
