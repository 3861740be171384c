/*
 * Tests a world point against a polygon by taking the point into the polygon's local space and
 * counting the edges crossed there.
 */
#include "engine/ui/HitPolygon.h"

#include <cmath>

#include "engine/ui/UiRect.h"

namespace eh::engine::ui {

bool HitPolygon::ContainsPoint(glm::vec2 world) const {
  if (points.size() < 3 || !IsActiveAndEnabled()) return false;
  glm::vec2 p = world;
  if (auto* rect = Owner().GetComponent<UiRect>()) {
    // World to local in the plane: the 2D affine part of the object's placement.
    const glm::mat4 m = rect->LocalToWorld();
    const glm::mat3 m2(glm::vec3(m[0].x, m[0].y, 0.f), glm::vec3(m[1].x, m[1].y, 0.f),
                       glm::vec3(m[3].x, m[3].y, 1.f));
    // An element scaled to nothing has no inverse and cannot be hit.
    if (std::abs(glm::determinant(m2)) < 1e-20f) return false;
    p = glm::vec2(glm::inverse(m2) * glm::vec3(world, 1.f));
  }
  p -= offset;
  bool inside = false;
  const size_t n = points.size();
  for (size_t i = 0, j = n - 1; i < n; j = i++) {
    const glm::vec2 a = points[i], b = points[j];
    // On an edge: inside.
    const glm::vec2 ab = b - a, ap = p - a;
    // Near zero when p lies on the line through a and b; the dot product then limits it to the
    // stretch between them.
    const float cross = ab.x * ap.y - ab.y * ap.x;
    if (std::abs(cross) <= 1e-5f * (std::abs(ab.x) + std::abs(ab.y) + 1.f) &&
        glm::dot(ap, p - b) <= 0.f)
      return true;
    // Counts edges to the right of p. In a square from 0 to 2, the point (1, 1) crosses only the
    // edge at x = 2, so it is inside. The strict comparison counts a shared corner once and skips
    // horizontal edges, which would divide by zero.
    if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x)
      inside = !inside;
  }
  return inside;
}

}  // namespace eh::engine::ui
