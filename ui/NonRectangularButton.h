// A hit area of any polygonal shape for a UI element: an image graphic that draws nothing
// and accepts a pointer only where it lies inside the HitPolygon on the same scene object,
// tested in world space through the event camera. Elsewhere in its rectangle the pointer
// goes to whatever lies below.
//
// Without an event camera (an overlay surface) or without a polygon it accepts nothing.
//
// Thread: frame loop only.
#pragma once

#include <memory>

#include "engine/ui/Graphic.h"
#include "engine/ui/HitPolygon.h"

namespace eh::ui {

class NonRectangularButton : public engine::ui::Image {
  EH_COMPONENT(NonRectangularButton)
 public:
  bool IsRaycastLocationValid(glm::vec2 screenPoint,
                              const engine::ui::Camera* eventCamera) override;

 protected:
  void OnPopulateMesh(engine::ui::VertexBuilder& vh) override;

 private:
  // The polygon, looked up on first use and kept while it lives.
  engine::ui::HitPolygon* Polygon();
  std::weak_ptr<engine::Component> areaPolygon;
};

}  // namespace eh::ui
