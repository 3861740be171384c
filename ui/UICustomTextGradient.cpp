#include "ui/UICustomTextGradient.h"

#include <cstdint>

namespace eh::ui {
namespace {

// bottom + (top - bottom) * t in single precision, the difference signed, truncated toward
// zero; the low 8 bits are the channel.
uint8_t Mix(uint8_t bottom, uint8_t top, float t) {
  const float v = static_cast<float>(bottom) +
                  static_cast<float>(static_cast<int>(top) - static_cast<int>(bottom)) * t;
  return static_cast<uint8_t>(static_cast<int32_t>(v) & 0xFF);
}

}  // namespace

void UICustomTextGradient::SetTopColor(engine::ui::Color32 c) {
  topColor = c;
  MarkGraphicDirty();
}

void UICustomTextGradient::SetBottomColor(engine::ui::Color32 c) {
  bottomColor = c;
  MarkGraphicDirty();
}

void UICustomTextGradient::ModifyMesh(engine::ui::VertexBuilder& vh) {
  if (!IsActive()) return;
  std::vector<engine::ui::UiVertex> list;
  vh.ReadTriangleList(list);
  ApplyGradient(list, 0, static_cast<int>(list.size()));
  vh.Clear();
  vh.AddTriangleList(list);
}

void UICustomTextGradient::ApplyGradient(std::vector<engine::ui::UiVertex>& vertexList, int start,
                                         int end) const {
  if (vertexList.empty()) return;
  float bottomY = vertexList[0].position.y;
  float topY = bottomY;
  for (int i = start; i < end; ++i) {
    const float y = vertexList[static_cast<size_t>(i)].position.y;
    if (y > topY)
      topY = y;
    else if (y < bottomY)
      bottomY = y;
  }
  const float height = topY - bottomY;
  for (int i = start; i < end; ++i) {
    auto& v = vertexList[static_cast<size_t>(i)];
    if (height == 0.f) {
      // Every vertex at one height: the mix has no parameter, and the colour is (0, 0, 0, 0).
      v.color = {0, 0, 0, 0};
      continue;
    }
    float t = (v.position.y - bottomY) / height;
    if (t < 0.f) t = 0.f;
    if (t > 1.f) t = 1.f;
    v.color = {Mix(bottomColor.r, topColor.r, t), Mix(bottomColor.g, topColor.g, t),
               Mix(bottomColor.b, topColor.b, t), Mix(bottomColor.a, topColor.a, t)};
  }
}

}  // namespace eh::ui
