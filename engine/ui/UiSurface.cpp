/*
 * Maps between surface units, the world and screen pixels for the three surface modes.
 * SurfaceToWorld gives the placement matrix; SurfaceToScreen follows it with the camera's
 * projection for drawing, and ScreenToSurface inverts it for hit tests. Awake must run before
 * Rect() is used, since it finds or adds the root rectangle and registers the surface with the
 * UiSystem, and OnDestroy takes it off that list again.
 */
#include "engine/ui/UiSurface.h"

#include <cmath>

#include <glm/gtc/matrix_inverse.hpp>

#include "engine/Engine.h"
#include "engine/ui/Camera.h"
#include "engine/ui/UiRect.h"
#include "engine/ui/UiSystem.h"

namespace eh::engine::ui {

void UiSurface::Awake() {
  rect_ = Owner().GetComponent<UiRect>();
  if (!rect_) rect_ = &Owner().AddComponent<UiRect>();
  // The system is an engine service: it outlives every scene object.
  system_ = &Owner().GetEngine().Service<UiSystem>();
  order_ = system_->AddSurface(*this);
}

void UiSurface::OnDestroy() {
  Owner().GetEngine().Service<UiSystem>().RemoveSurface(*this);
}

void UiSurface::SetCamera(Camera* camera) {
  // Held weakly, so a surface does not keep its camera alive.
  camera_ = camera ? camera->weak_from_this() : std::weak_ptr<Component>();
}

Camera* UiSurface::GetCamera() const {
  auto c = camera_.lock();
  // A camera can be destroyed while something still holds a reference to it; it then counts as no
  // camera.
  if (!c || !c->IsAlive()) return nullptr;
  return static_cast<Camera*>(c.get());
}

Camera* UiSurface::EventCamera() const {
  return mode == SurfaceMode::ScreenOverlay ? nullptr : GetCamera();
}

glm::vec2 UiSurface::Size() const {
  if (mode == SurfaceMode::World) return size;
  // Before Awake the system pointer is still null, so a size asked for that early looks the
  // service up.
  return system_ ? system_->ScreenSize() : Owner().GetEngine().Service<UiSystem>().ScreenSize();
}

glm::mat4 UiSurface::SurfaceToWorld() const {
  switch (mode) {
    case SurfaceMode::ScreenOverlay:
      return glm::mat4(1.f);
    case SurfaceMode::World:
      return placement;
    case SurfaceMode::ScreenCamera: {
      Camera* cam = GetCamera();
      if (!cam) return glm::mat4(1.f);
      // The plane at planeDistance is an affine image of the screen: three points fix it.
      const glm::vec3 o = cam->ScreenToWorldPoint({0.f, 0.f, planeDistance});
      // The steps for one pixel right and one pixel up become the matrix columns, so surface point
      // (x, y) lands at o + x * ex + y * ey.
      const glm::vec3 ex = cam->ScreenToWorldPoint({1.f, 0.f, planeDistance}) - o;
      const glm::vec3 ey = cam->ScreenToWorldPoint({0.f, 1.f, planeDistance}) - o;
      glm::mat4 m(1.f);
      m[0] = glm::vec4(ex, 0.f);
      m[1] = glm::vec4(ey, 0.f);
      m[2] = glm::vec4(0.f, 0.f, 1.f, 0.f);
      m[3] = glm::vec4(o, 1.f);
      return m;
    }
  }
  return glm::mat4(1.f);
}

bool UiSurface::ScreenToSurface(glm::vec2 screen, glm::vec2& out) const {
  if (mode == SurfaceMode::ScreenOverlay) {
    out = screen;
    return true;
  }
  Camera* cam = GetCamera();
  if (!cam) return false;
  const glm::mat4 m = SurfaceToWorld();
  const glm::vec3 origin(m[3]);
  // The first two columns span the surface's plane, so their cross product is its normal, whatever
  // the scale.
  const glm::vec3 normal = glm::cross(glm::vec3(m[0]), glm::vec3(m[1]));
  glm::vec3 rayOrigin, rayDir;
  cam->ScreenPointToRay(screen, rayOrigin, rayDir);
  const float denom = glm::dot(normal, rayDir);
  // A ray parallel to the plane does not meet it at a single point.
  if (std::abs(denom) < 1e-12f) return false;
  const float t = glm::dot(normal, origin - rayOrigin) / denom;
  // The plane lies behind the ray's start.
  if (t < 0.f) return false;
  const glm::vec4 local = glm::inverse(m) * glm::vec4(rayOrigin + rayDir * t, 1.f);
  out = {local.x, local.y};
  return true;
}

glm::vec3 UiSurface::SurfaceToScreen(glm::vec3 p) const {
  if (mode == SurfaceMode::ScreenOverlay) return {p.x, p.y, 0.f};
  Camera* cam = GetCamera();
  // Without a camera the point passes through as screen pixels, so the surface is still drawn,
  // although ScreenToSurface reports no hits for it.
  if (!cam) return {p.x, p.y, 0.f};
  return cam->WorldToScreenPoint(glm::vec3(SurfaceToWorld() * glm::vec4(p, 1.f)));
}

}  // namespace eh::engine::ui
