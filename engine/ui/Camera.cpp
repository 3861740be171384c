/*
 * Maps between pixels and world points through one scale, the world units a pixel covers at a
 * given depth. HalfHeightAt gives half the view's height there, and setting it against half the
 * screen's height yields the scale for both axes, so the aspect ratio is not needed.
 * ScreenPointToRay builds on the same mapping.
 */
#include "engine/ui/Camera.h"

#include <cmath>

#include "engine/Engine.h"
#include "engine/ui/UiSystem.h"

namespace eh::engine::ui {

glm::vec2 Camera::ScreenSize() const {
  return Owner().GetEngine().Service<UiSystem>().ScreenSize();
}

float Camera::HalfHeightAt(float depth) const {
  if (orthographic) return orthographicSize;
  return std::tan(glm::radians(fieldOfView) * 0.5f) * depth;
}

glm::vec3 Camera::ScreenToWorldPoint(glm::vec3 s) const {
  const glm::vec2 screen = ScreenSize();
  // With orthographicSize 5 on a screen 1000 pixels high, a pixel covers 5 / 500 = 0.01 units.
  const float unit = HalfHeightAt(s.z) / (screen.y * 0.5f);  // world units per pixel
  return {position.x + (s.x - screen.x * 0.5f) * unit, position.y + (s.y - screen.y * 0.5f) * unit,
          position.z + s.z};
}

glm::vec3 Camera::WorldToScreenPoint(glm::vec3 w) const {
  const glm::vec2 screen = ScreenSize();
  const float depth = w.z - position.z;
  const float half = HalfHeightAt(depth);
  // A perspective view has no height at the camera's own depth; the screen's centre stands in for
  // a division by zero.
  if (half == 0.f) return {screen.x * 0.5f, screen.y * 0.5f, depth};
  const float pixels = (screen.y * 0.5f) / half;
  return {screen.x * 0.5f + (w.x - position.x) * pixels,
          screen.y * 0.5f + (w.y - position.y) * pixels, depth};
}

void Camera::ScreenPointToRay(glm::vec2 s, glm::vec3& origin, glm::vec3& direction) const {
  if (orthographic) {
    origin = ScreenToWorldPoint({s.x, s.y, 0.f});
    direction = {0.f, 0.f, 1.f};
  } else {
    origin = position;
    // Depth 1 rather than 0, where the difference would be a zero vector with no direction.
    direction = glm::normalize(ScreenToWorldPoint({s.x, s.y, 1.f}) - position);
  }
}

}  // namespace eh::engine::ui
