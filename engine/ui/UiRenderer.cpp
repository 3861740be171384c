/*
 * Rasterises the UI on the CPU and moves images to and from PNG files. Render clears the target,
 * takes each surface's graphics in drawing order and hands them to DrawGraphic, which projects the
 * mesh to screen pixels; DrawTriangle then fills it row by row. Later drawing covers earlier
 * drawing, as there is no depth test. Screen coordinates have y upwards while image rows are
 * stored from the top, and DrawTriangle makes that flip when it picks a row; DrawImageFitted works
 * in stored rows throughout.
 */
#include "engine/ui/UiRenderer.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "engine/platform/MoviePlayer.h"
#include "engine/ui/Graphic.h"
#include "engine/ui/UiRect.h"
#include "engine/ui/UiSurface.h"
#include "engine/ui/UiSystem.h"

namespace eh::engine::ui {
namespace {

// Twice the signed area of the triangle a, b, p, positive when p lies to the left of the way from
// a to b (y up). For (0,0), (4,0), (0,2) it is 4 * 2 - 0 * 0 = 8. Divided by the value for the
// whole triangle, it gives p's weight for the vertex opposite the edge.
inline float Edge(glm::vec2 a, glm::vec2 b, glm::vec2 p) {
  return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
}

// An image without pixels samples as white, which leaves the vertex colour unchanged when
// multiplied. v runs upwards and rows downwards, hence 1 - v. The clamp keeps u = 1 on the last
// column, where the product alone would give t.width.
glm::vec4 Sample(const PixelImage& t, glm::vec2 uv) {
  if (t.width <= 0 || t.height <= 0) return glm::vec4(1.f);
  const int x = std::clamp(static_cast<int>(uv.x * static_cast<float>(t.width)), 0, t.width - 1);
  const int y =
      std::clamp(static_cast<int>((1.f - uv.y) * static_cast<float>(t.height)), 0, t.height - 1);
  const uint8_t* px = t.At(x, y);
  return glm::vec4(px[0], px[1], px[2], px[3]) / 255.f;
}

// Rounds a level in [0, 255.5) to the nearest, as std::lround does for these values.
inline uint8_t Level(float v) {
  return static_cast<uint8_t>(static_cast<int>(v + 0.5f));
}

// Half-transparent white over black gives 255 * 0.5 + 0 = 127.5, which Level rounds to 128. Both
// inputs are clamped first, so the sum stays in the range Level accepts.
void Blend(uint8_t* dst, glm::vec4 src) {
  const float a = std::clamp(src.a, 0.f, 1.f);
  if (a <= 0.f) return;
  for (int k = 0; k < 3; ++k)
    dst[k] =
        Level(std::clamp(src[k], 0.f, 1.f) * 255.f * a + static_cast<float>(dst[k]) * (1.f - a));
  dst[3] = Level(a * 255.f + static_cast<float>(dst[3]) * (1.f - a));
}

// The columns of row centre qy where a triangle may cover pixel centres: each edge
// bounds x on one side. Widened by a pixel so the exact test per pixel decides the rim.
void RowSpan(const glm::vec2 (&p)[3], float sign, double qy, int& x0, int& x1) {
  double lo = x0, hi = x1;
  for (int k = 0; k < 3; ++k) {
    const glm::vec2 a = p[(k + 1) % 3], b = p[(k + 2) % 3];
    // Inside: sign * ((b.x - a.x) * (qy - a.y) - (b.y - a.y) * (qx - a.x)) >= 0.
    const double ey = static_cast<double>(sign) * (static_cast<double>(b.y) - a.y);
    // A horizontal edge bounds no x and would divide by zero below; the test per pixel handles it.
    if (ey == 0.0) continue;
    // The x where the edge crosses this row. With ey above 0 the inside lies to its left,
    // otherwise to its right. A right edge at 10.2 gives floor(9.7) + 1 = 10: column 9, centre
    // 9.5, is the last one inside, and 10 is the spare pixel.
    const double edgeX = static_cast<double>(a.x) + static_cast<double>(sign) *
                                                        (static_cast<double>(b.x) - a.x) *
                                                        (qy - a.y) / ey;
    // qx = x + 0.5
    if (ey > 0.0)
      hi = std::min(hi, std::floor(edgeX - 0.5) + 1.0);
    else
      lo = std::max(lo, std::ceil(edgeX - 0.5) - 1.0);
  }
  x0 = static_cast<int>(lo);
  // An empty row comes back as x1 one below x0, which the caller's loops take as nothing to draw.
  x1 = hi < lo ? x0 - 1 : static_cast<int>(hi);
}

}  // namespace

void UiRenderer::DrawTriangle(PixelImage& out, const glm::vec2 (&p)[3], const glm::vec4 (&c)[3],
                              const glm::vec2 (&uv)[3], const PixelImage* texture,
                              const PixelBounds& bounds) {
  const float area = Edge(p[0], p[1], p[2]);
  // A triangle seen edge-on or with coinciding corners covers nothing, and its area is the divisor
  // for the weights below.
  if (std::abs(area) < 1e-8f) return;
  const float minX = std::min({p[0].x, p[1].x, p[2].x}), maxX = std::max({p[0].x, p[1].x, p[2].x});
  const float minY = std::min({p[0].y, p[1].y, p[2].y}), maxY = std::max({p[0].y, p[1].y, p[2].y});
  // Vertex positions far off screen would overflow int; the screen bounds them anyway.
  const auto toInt = [](float v) { return static_cast<int>(std::clamp(v, -1e9f, 1e9f)); };
  const int x0 = std::max({0, bounds.x0, toInt(std::floor(minX))});
  const int x1 = std::min({out.width - 1, bounds.x1, toInt(std::ceil(maxX))});
  const int y0 = std::max({0, bounds.y0, toInt(std::floor(minY))});
  const int y1 = std::min({out.height - 1, bounds.y1, toInt(std::ceil(maxY))});
  if (x1 < x0 || y1 < y0) return;
  // Dividing by the signed area makes the weights positive inside for either winding, so a
  // triangle mirrored by its surface's placement is drawn as well. RowSpan gets the sign for the
  // same reason.
  const float sign = area > 0.f ? 1.f : -1.f, invArea = 1.f / area;
  // One colour and no texture (a plain box, most of a screen): no interpolation, and an
  // opaque one is a store.
  const bool flat = !texture && c[0] == c[1] && c[1] == c[2];
  const float flatA = std::clamp(c[0].a, 0.f, 1.f);
  if (flat && flatA <= 0.f) return;
  uint8_t opaque[4] = {0, 0, 0, 255};
  // At full alpha Blend would drop the old pixel and write this same colour with alpha 255, so the
  // bytes can be worked out once.
  if (flat && flatA >= 1.f)
    for (int k = 0; k < 3; ++k) opaque[k] = Level(std::clamp(c[0][k], 0.f, 1.f) * 255.f);
  // Pixel centres; a pixel on a shared edge goes to one triangle only (top-left rule
  // approximated by a half-open test).
  const auto weights = [&](glm::vec2 q, float& w0, float& w1, float& w2) {
    w0 = Edge(p[1], p[2], q) * invArea;
    w1 = Edge(p[2], p[0], q) * invArea;
    w2 = Edge(p[0], p[1], q) * invArea;
  };
  const auto covered = [&](glm::vec2 q) {
    float w0, w1, w2;
    weights(q, w0, w1, w2);
    if (w0 < 0.f || w1 < 0.f || w2 < 0.f) return false;
    return !((w0 == 0.f && w1 < w2) || (w1 == 0.f && w2 < w0) || (w2 == 0.f && w0 < w1));
  };
  for (int y = y0; y <= y1; ++y) {
    const float qy = static_cast<float>(y) + 0.5f;
    int sx0 = x0, sx1 = x1;
    RowSpan(p, sign, qy, sx0, sx1);
    // Along a row each weight, even as rounded, only rises or only falls, so the covered
    // pixels are one run: find its ends by the test, and take the pixels between untested.
    const auto centre = [qy](int x) { return glm::vec2(static_cast<float>(x) + 0.5f, qy); };
    while (sx0 <= sx1 && !covered(centre(sx0))) ++sx0;
    while (sx1 > sx0 && !covered(centre(sx1))) --sx1;
    // Only the first loop can empty the row; the second stops at sx0, which has already passed the
    // test.
    if (sx0 > sx1) continue;
    // Rows are stored from the top.
    uint8_t* dst = out.At(sx0, out.height - 1 - y);
    if (flat && flatA >= 1.f) {
      for (int x = sx0; x <= sx1; ++x, dst += 4) std::copy(opaque, opaque + 4, dst);
      continue;
    }
    for (int x = sx0; x <= sx1; ++x, dst += 4) {
      if (flat) {
        Blend(dst, c[0]);
        continue;
      }
      float w0, w1, w2;
      weights(centre(x), w0, w1, w2);
      // The weights add up to 1, so at a vertex the colour is that vertex's own. A texel is
      // multiplied by it: white vertices show the texture as it is, and a lower alpha fades it.
      glm::vec4 color = c[0] * w0 + c[1] * w1 + c[2] * w2;
      if (texture) color *= Sample(*texture, uv[0] * w0 + uv[1] * w1 + uv[2] * w2);
      Blend(dst, color);
    }
  }
}

void UiRenderer::DrawGraphic(Graphic& g, const UiSurface& surface, PixelImage& out,
                             const UiRectArea* clip) {
  const VertexBuilder& mesh = g.Mesh();
  if (mesh.TriangleCount() == 0) return;
  PixelBounds bounds;
  if (clip) {
    // The clip rectangle's bounds on screen; a pixel is inside when its centre is.
    glm::vec2 lo(1e30f), hi(-1e30f);
    // All four corners are projected because a surface placed in the world may appear turned or
    // slanted; the bounds are the upright box around them.
    for (const glm::vec2 corner : {clip->min, clip->max(), glm::vec2(clip->min.x, clip->max().y),
                                   glm::vec2(clip->max().x, clip->min.y)}) {
      const glm::vec2 s = glm::vec2(surface.SurfaceToScreen(glm::vec3(corner, 0.f)));
      lo = glm::min(lo, s);
      hi = glm::max(hi, s);
    }
    // A clip from 10.2 to 20.2 gives ceil(9.7) = 10 and floor(19.7) = 19: the centres 10.5 and
    // 19.5 lie inside, while 9.5 and 20.5 do not.
    bounds.x0 = static_cast<int>(std::ceil(lo.x - 0.5f));
    bounds.y0 = static_cast<int>(std::ceil(lo.y - 0.5f));
    bounds.x1 = static_cast<int>(std::floor(hi.x - 0.5f));
    bounds.y1 = static_cast<int>(std::floor(hi.y - 0.5f));
    if (bounds.x1 < bounds.x0 || bounds.y1 < bounds.y0) return;
  }
  const PixelImage* texture = g.Texture();
  const glm::vec2 pivot = g.Rect().SurfacePivot();
  const auto& v = mesh.Vertices();
  const auto& idx = mesh.Indices();
  // Indices come in threes; one or two left over at the end are ignored.
  for (size_t t = 0; t + 2 < idx.size(); t += 3) {
    glm::vec2 p[3], uv[3];
    glm::vec4 c[3];
    for (int k = 0; k < 3; ++k) {
      const UiVertex& vert = v[idx[t + static_cast<size_t>(k)]];
      // Mesh vertices are relative to the rectangle's pivot, so the pivot is added to reach
      // surface coordinates before projecting.
      const glm::vec3 screen = surface.SurfaceToScreen(vert.position + glm::vec3(pivot, 0.f));
      p[k] = glm::vec2(screen);
      c[k] = glm::vec4(vert.color.r, vert.color.g, vert.color.b, vert.color.a) / 255.f;
      uv[k] = vert.uv0;
    }
    DrawTriangle(out, p, c, uv, texture, bounds);
  }
}

// Goes over the target's pixels and looks up the frame pixel under each centre, so scaling leaves
// no holes. A 200 x 100 frame on a 100 x 100 screen becomes 100 x 50 with top 25 for AspectFit.
// For AspectFill it stays 200 x 100 with left -50, showing columns 50 to 149.
void UiRenderer::DrawImageFitted(PixelImage& out, const PixelImage& frame, int scalingMode) {
  if (frame.width <= 0 || frame.height <= 0) return;
  const float sw = static_cast<float>(out.width), sh = static_cast<float>(out.height);
  const float fw = static_cast<float>(frame.width), fh = static_cast<float>(frame.height);
  float w = fw, h = fh;
  switch (static_cast<MovieScaling>(scalingMode)) {
    case MovieScaling::None:
      break;
    case MovieScaling::AspectFit:
      w = fw * std::min(sw / fw, sh / fh);
      h = fh * std::min(sw / fw, sh / fh);
      break;
    case MovieScaling::AspectFill:
      w = fw * std::max(sw / fw, sh / fh);
      h = fh * std::max(sw / fw, sh / fh);
      break;
    case MovieScaling::Fill:
      w = sw;
      h = sh;
      break;
  }
  const float left = (sw - w) * 0.5f, top = (sh - h) * 0.5f;
  for (int y = 0; y < out.height; ++y) {
    const float fy = (static_cast<float>(y) + 0.5f - top) / h * fh;
    // Pixels beside the frame are left alone, so the background Render filled in stays visible as
    // bars.
    if (fy < 0.f || fy >= fh) continue;
    for (int x = 0; x < out.width; ++x) {
      const float fx = (static_cast<float>(x) + 0.5f - left) / w * fw;
      if (fx < 0.f || fx >= fw) continue;
      const uint8_t* src = frame.At(static_cast<int>(fx), static_cast<int>(fy));
      uint8_t* dst = out.At(x, y);
      std::copy(src, src + 4, dst);
    }
  }
}

void UiRenderer::Render(Engine& engine, PixelImage& out, Color32 clear) {
  auto& ui = engine.Service<UiSystem>();
  const glm::vec2 size = ui.ScreenSize();
  const int w = std::max(1, static_cast<int>(size.x)), h = std::max(1, static_cast<int>(size.y));
  // The image is replaced only when the screen size changes; otherwise its storage is reused from
  // frame to frame.
  if (out.width != w || out.height != h) out = PixelImage(w, h);
  out.Fill(clear);
  std::vector<UiSystem::DrawItem> graphics;
  for (UiSurface* s : ui.Surfaces()) {
    ui.CollectGraphics(*s, graphics);
    for (const auto& d : graphics) DrawGraphic(*d.graphic, *s, out, d.clipped ? &d.clip : nullptr);
  }
  if (auto& player = engine.Config().platformServices.moviePlayer) {
    if (auto screen = player->Showing()) {
      // The fill wipes the UI just drawn, so this has to come after the surfaces. Without a frame,
      // the background alone shows.
      out.Fill(screen->background);
      if (screen->frame) DrawImageFitted(out, *screen->frame, static_cast<int>(screen->scaling));
    }
  }
  ++out.version;
}

// ---------------------------------------------------------------- PNG

void WritePng(const std::string& file, const PixelImage& image) {
  png_image p{};
  p.version = PNG_IMAGE_VERSION;
  p.width = static_cast<png_uint_32>(image.width);
  p.height = static_cast<png_uint_32>(image.height);
  p.format = PNG_FORMAT_RGBA;
  // A row stride of 0 tells libpng that the rows are tightly packed, so rgba must hold width *
  // height * 4 bytes.
  if (!png_image_write_to_file(&p, file.c_str(), 0, image.rgba.data(), 0, nullptr))
    throw std::runtime_error("cannot write PNG " + file + ": " + p.message);
}

bool ReadPng(const std::string& file, PixelImage& image, std::string* error) {
  png_image p{};
  p.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&p, file.c_str())) {
    if (error) *error = p.message;
    return false;
  }
  // Asking for RGBA makes libpng convert grey, palette and RGB files while reading.
  p.format = PNG_FORMAT_RGBA;
  // Decoding goes into a local image, so a failed read leaves the caller's image untouched.
  PixelImage img(static_cast<int>(p.width), static_cast<int>(p.height));
  if (!png_image_finish_read(&p, nullptr, img.rgba.data(), 0, nullptr)) {
    if (error) *error = p.message;
    png_image_free(&p);
    return false;
  }
  image = std::move(img);
  return true;
}

}  // namespace eh::engine::ui
