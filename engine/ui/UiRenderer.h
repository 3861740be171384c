// The software renderer: draws the UI of an engine into an RGBA image the size of its
// screen. Surfaces from the bottom up, each surface's graphics in drawing order; triangles
// with interpolated vertex colours, sampled textures (nearest texel) and "over" alpha
// blending. A movie that the device's player is showing covers everything, fitted to
// the screen over its background colour.
//
// Thread: frame loop only.
#pragma once

#include <cstdint>

#include "engine/Engine.h"
#include "engine/ui/UiTypes.h"

namespace eh::engine::ui {

class Graphic;
class UiSurface;

// Screen pixels a triangle may touch: centres within [x0, x1] x [y0, y1] (y up).
struct PixelBounds {
  int x0 = 0, y0 = 0, x1 = INT32_MAX, y1 = INT32_MAX;
};

class UiRenderer {
 public:
  // Clears `out` to the screen's size and colour `clear`, then draws.
  static void Render(Engine& engine, PixelImage& out, Color32 clear = {0, 0, 0, 255});
  // clip: the part of the surface it may draw in (surface space), or null for all of it.
  static void DrawGraphic(Graphic& g, const UiSurface& surface, PixelImage& out,
                          const UiRectArea* clip = nullptr);
  // One triangle in screen pixels (y up), within the bounds.
  static void DrawTriangle(PixelImage& out, const glm::vec2 (&p)[3], const glm::vec4 (&c)[3],
                           const glm::vec2 (&uv)[3], const PixelImage* texture,
                           const PixelBounds& bounds = {});
  static void DrawImageFitted(PixelImage& out, const PixelImage& frame, int scalingMode);
};

// PNG files, through libpng. Write throws std::runtime_error naming the file on failure;
// Read answers false (with the reason in *error) when it cannot read one.
void WritePng(const std::string& file, const PixelImage& image);
bool ReadPng(const std::string& file, PixelImage& image, std::string* error = nullptr);

}  // namespace eh::engine::ui
