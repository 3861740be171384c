/*
 * Answers pointer hit tests from a cached polygon component instead of the rectangle, and empties
 * the mesh so that the graphic adds no geometry.
 */
#include "ui/NonRectangularButton.h"

#include "engine/ui/Camera.h"

namespace eh::ui {

engine::ui::HitPolygon* NonRectangularButton::Polygon() {
  auto held = areaPolygon.lock();
  // The lock can succeed on a component that is no longer alive, hence the second test. A miss
  // stores an empty pointer, so a polygon added later is still found.
  if (!held || !held->IsAlive()) {
    auto* found = Owner().GetComponent<engine::ui::HitPolygon>();
    areaPolygon = found ? found->weak_from_this() : std::weak_ptr<engine::Component>();
    return found;
  }
  return static_cast<engine::ui::HitPolygon*>(held.get());
}

void NonRectangularButton::OnPopulateMesh(engine::ui::VertexBuilder& vh) {
  vh.Clear();
}

bool NonRectangularButton::IsRaycastLocationValid(glm::vec2 screenPoint,
                                                  const engine::ui::Camera* eventCamera) {
  engine::ui::HitPolygon* polygon = Polygon();
  if (!eventCamera || !polygon) return false;
  const glm::vec3 world = eventCamera->ScreenToWorldPoint({screenPoint.x, screenPoint.y, 0.f});
  return polygon->ContainsPoint({world.x, world.y});
}

}  // namespace eh::ui
