// A 2D polygon on a scene object, for point tests in world space. Its points are in the
// object's local space: a UI element's (pivot at the origin, through its surface's
// placement), or the world itself for objects without a UiRect.
//
// Thread: frame loop only.
#pragma once

#include <vector>

#include <glm/glm.hpp>

#include "engine/Object.h"

namespace eh::engine::ui {

class HitPolygon : public Component {
  EH_COMPONENT(HitPolygon)
 public:
  std::vector<glm::vec2> points;
  glm::vec2 offset{0.f};

  // Whether a world point lies inside (even-odd rule; edges count as inside). A polygon
  // of fewer than three points, or a disabled one, contains nothing.
  bool ContainsPoint(glm::vec2 world) const;
};

}  // namespace eh::engine::ui
