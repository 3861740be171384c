// The root of a tree of UI elements: where its rectangles live and how they reach the
// screen.
//
// - ScreenOverlay: surface units are screen pixels; events carry no camera.
// - ScreenCamera: the surface covers the screen on a plane `planeDistance` in front of
//   `camera`; events carry that camera.
// - World: the surface lies in the world through `placement` (surface units to world
//   units), has its own `size`, and is seen and hit through `camera`.
//
// Adding a UiSurface adds the root UiRect if the scene object has none. Surfaces with a
// higher sortOrder lie above the others; on equal orders the later one does.
//
// Thread: frame loop only.
#pragma once

#include <memory>

#include <glm/glm.hpp>

#include "engine/Object.h"

namespace eh::engine::ui {

class Camera;
class UiRect;
class UiSystem;

enum class SurfaceMode { ScreenOverlay, ScreenCamera, World };

class UiSurface : public Component {
  EH_COMPONENT(UiSurface)
 public:
  // The LayerKind of every surface.
  static constexpr uint8_t kLayerKind = 2;
  UiSurface() { layerKind_ = kLayerKind; }
  SurfaceMode mode = SurfaceMode::ScreenOverlay;
  float planeDistance = 100.f;
  glm::mat4 placement{1.f};
  glm::vec2 size{100.f, 100.f};  // World mode only; the screen modes take the screen's
  int sortOrder = 0;

  void SetCamera(Camera* camera);
  Camera* GetCamera() const;
  // The camera pointer events on this surface carry: none for ScreenOverlay.
  Camera* EventCamera() const;

  UiRect& Rect() const { return *rect_; }
  glm::vec2 Size() const;
  // Surface units (z = 0 on the surface) to world units; ScreenOverlay: the identity,
  // as its world is the screen.
  glm::mat4 SurfaceToWorld() const;
  // Where a screen point meets the surface, in surface units; false when it misses the
  // surface's plane (or the surface needs a camera it does not have).
  bool ScreenToSurface(glm::vec2 screen, glm::vec2& out) const;
  // A point of the surface to screen pixels (z: distance from the camera, 0 for overlay).
  glm::vec3 SurfaceToScreen(glm::vec3 surfacePoint) const;

  uint64_t Order() const { return order_; }
  void Awake() override;
  void OnDestroy() override;

 private:
  UiRect* rect_ = nullptr;
  std::weak_ptr<Component> camera_;
  uint64_t order_ = 0;
  UiSystem* system_ = nullptr;
};

}  // namespace eh::engine::ui
