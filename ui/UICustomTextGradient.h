// A vertical two-colour gradient over a whole graphic (in practice a text): the lowest
// vertex of the mesh gets bottomColor, the highest topColor, every vertex between a mix by
// its height. One gradient spans all lines together. It replaces the vertex colours, so
// the graphic's own colour shows again only once the effect is disabled.
//
// Thread: frame loop only.
#pragma once

#include <vector>

#include "engine/ui/Graphic.h"

namespace eh::ui {

class UICustomTextGradient : public engine::ui::MeshEffect {
  EH_COMPONENT(UICustomTextGradient)
 public:
  void ModifyMesh(engine::ui::VertexBuilder& vh) override;

  // Set where the component is placed in a scene or screen; each rebuilds the mesh.
  engine::ui::Color32 TopColor() const { return topColor; }
  engine::ui::Color32 BottomColor() const { return bottomColor; }
  void SetTopColor(engine::ui::Color32 c);
  void SetBottomColor(engine::ui::Color32 c);

 private:
  void ApplyGradient(std::vector<engine::ui::UiVertex>& vertexList, int start, int end) const;

  engine::ui::Color32 topColor{255, 255, 255, 255};
  engine::ui::Color32 bottomColor{0, 0, 0, 255};
};

}  // namespace eh::ui
