// The rectangle of a UI element inside its parent: anchors (fractions of the parent's
// rectangle), a pivot (a fraction of its own), the pivot's offset from the anchors and
// the size beyond the anchors' span. Rectangles nest; the root of a tree belongs to a
// UiSurface, whose size it takes.
//
//   rect.anchorMin = rect.anchorMax = {0.5f, 0.5f};   // centred in the parent
//   rect.sizeDelta = {200, 60};                         // 200 x 60 units
//   rect.anchoredPosition = {0, -100};                  // 100 below the centre
//
// Coordinates are surface units with y upwards; a rectangle's local space has its pivot
// at the origin.
//
// Thread: frame loop only.
#pragma once

#include <vector>

#include <glm/glm.hpp>

#include "engine/Object.h"
#include "engine/ui/UiTypes.h"

namespace eh::engine::ui {

class UiSurface;

class UiRect : public Component {
  EH_COMPONENT(UiRect)
 public:
  glm::vec2 anchorMin{0.5f, 0.5f};
  glm::vec2 anchorMax{0.5f, 0.5f};
  glm::vec2 pivot{0.5f, 0.5f};
  glm::vec2 anchoredPosition{0.f, 0.f};
  glm::vec2 sizeDelta{100.f, 100.f};

  // Anchors both at (x, y) ... (x2, y2) and no size beyond them: fills that span.
  void Stretch(glm::vec2 min = {0.f, 0.f}, glm::vec2 max = {1.f, 1.f});

  UiRect* Parent() const { return parent_; }
  // Re-parents within the UI tree (null detaches); the scene object's transform follows.
  // A rectangle cannot become its own ancestor, nor move when it or the parent is
  // destroyed (std::invalid_argument).
  void SetParent(UiRect* parent);
  // Live children in order (the order they are drawn in).
  std::vector<UiRect*> Children() const;

  // Own rectangle in local space (pivot at the origin).
  UiRectArea LocalArea() const;
  // The pivot's position and the rectangle in the surface's coordinates.
  glm::vec2 SurfacePivot() const;
  UiRectArea SurfaceArea() const;
  // The surface at the root of this tree, or null when detached.
  UiSurface* Surface() const;
  // Local space to world space, through the surface's placement.
  glm::mat4 LocalToWorld() const;
  // Whether this element and every parent are on active scene objects.
  bool ActiveInTree() const;

  void OnDestroy() override;

 private:
  void Resolve(glm::vec2& pivotPos, glm::vec2& size) const;
  UiRect* parent_ = nullptr;
  std::vector<UiRect*> children_;
};

}  // namespace eh::engine::ui
