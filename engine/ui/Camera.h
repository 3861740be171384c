// A camera for UI surfaces that are not drawn straight onto the screen: it maps screen
// points (pixels, origin at the lower left) to world points and back. It looks along +z
// with +y up; orthographic or perspective.
//
// Thread: frame loop only.
#pragma once

#include <glm/glm.hpp>

#include "engine/Object.h"

namespace eh::engine::ui {

class Camera : public Component {
  EH_COMPONENT(Camera)
 public:
  glm::vec3 position{0.f, 0.f, -10.f};
  bool orthographic = true;
  float orthographicSize = 5.f;  // half of the view's height in world units
  float fieldOfView = 60.f;      // vertical, in degrees (perspective)

  // screen.z is the distance in front of the camera. With a perspective camera depth 0
  // is the camera's own position, whatever x and y are.
  glm::vec3 ScreenToWorldPoint(glm::vec3 screen) const;
  // The inverse: pixels, and z as the distance in front of the camera.
  glm::vec3 WorldToScreenPoint(glm::vec3 world) const;
  // The ray from the camera through a screen point: origin and unit direction.
  void ScreenPointToRay(glm::vec2 screen, glm::vec3& origin, glm::vec3& direction) const;

  // The screen the camera renders to (the UI system's screen size).
  glm::vec2 ScreenSize() const;

 private:
  float HalfHeightAt(float depth) const;
};

}  // namespace eh::engine::ui
