// Value types of the UI layer: the UI vertex and rectangles, with the byte colour and the
// RGBA image (engine/Color32.h, engine/PixelImage.h) under the UI's names.
//
// Thread: plain values; any thread that owns them.
#pragma once

#include <glm/glm.hpp>

#include "engine/Color32.h"
#include "engine/PixelImage.h"

namespace eh::engine::ui {

// ui::Color32 and ui::PixelImage go on naming them.
using engine::Color32;
using engine::PixelImage;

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

}  // namespace eh::engine::ui
