// Value types of the UI layer: byte colours, the UI vertex, rectangles and RGBA images.
//
// Thread: plain values; any thread that owns them.
#pragma once

#include <cstdint>
#include <vector>

#include <glm/glm.hpp>

namespace eh::engine::ui {

// A colour of four 8-bit channels, as vertices carry it.
struct Color32 {
  uint8_t r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(const Color32&, const Color32&) = default;
};

// A float colour (0..1 per channel) to bytes, rounded to nearest and clamped.
Color32 ToColor32(const glm::vec4& c);

// One corner of a UI mesh. Effects may rewrite any attribute; the renderer reads position,
// colour and uv0.
struct UiVertex {
  glm::vec3 position{0.f};
  Color32 color{255, 255, 255, 255};
  glm::vec3 normal{0.f, 0.f, -1.f};
  glm::vec4 tangent{1.f, 0.f, 0.f, -1.f};
  glm::vec2 uv0{0.f};
  glm::vec2 uv1{0.f};
  friend bool operator==(const UiVertex&, const UiVertex&) = default;
};

// An axis-aligned rectangle by its lower-left corner and size (y grows upwards).
struct UiRectArea {
  glm::vec2 min{0.f};
  glm::vec2 size{0.f};
  glm::vec2 max() const { return min + size; }
  bool Contains(glm::vec2 p) const {
    return p.x >= min.x && p.y >= min.y && p.x <= min.x + size.x && p.y <= min.y + size.y;
  }
};

// An 8-bit RGBA image, rows from the top (as image files store them).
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

}  // namespace eh::engine::ui
