/*
 * Works out where each rectangle of a UI tree lies and keeps the links between parents and
 * children consistent. No result is cached: area, pivot and matrix queries go through Resolve,
 * which climbs to the root and computes downwards from there, so a changed anchor or surface size
 * shows in the next query. The links are plain pointers, so SetParent and OnDestroy change both
 * ends together.
 */
#include "engine/ui/UiRect.h"

#include <algorithm>
#include <stdexcept>

#include <glm/gtc/matrix_transform.hpp>

#include "engine/ui/UiSurface.h"

namespace eh::engine::ui {

void UiRect::Stretch(glm::vec2 min, glm::vec2 max) {
  anchorMin = min;
  anchorMax = max;
  sizeDelta = {0.f, 0.f};
  anchoredPosition = {0.f, 0.f};
}

void UiRect::SetParent(UiRect* parent) {
  // A destroyed rectangle has left its tree for good: linking one in would leave a
  // pointer to it behind once it is freed.
  if (!IsAlive() || (parent && !parent->IsAlive()))
    throw std::invalid_argument("UiRect::SetParent: the rectangle or its parent is destroyed");
  // The walk starts at the new parent itself, so a rectangle is also refused as its own parent.
  // Resolve and Surface climb until parent_ is null and would never end on a cycle. The checks
  // come before any change, so a throw leaves the tree as it was.
  for (UiRect* p = parent; p; p = p->parent_)
    if (p == this)
      throw std::invalid_argument("UiRect::SetParent: a rectangle cannot be its own ancestor");
  // Setting the same parent again moves the rectangle to the end of the child list, so it is drawn
  // after its siblings.
  if (parent_) std::erase(parent_->children_, this);
  parent_ = parent;
  if (parent_) parent_->children_.push_back(this);
  Owner().GetTransform().SetParent(parent ? &parent->Owner().GetTransform() : nullptr);
}

namespace {

// GetComponent<UiSurface>, by the surfaces' mark: a root resolves its size on every
// layout and raycast query.
UiSurface* SurfaceOn(const SceneObject& o) {
  for (auto& c : o.Components())
    if (c->LayerKind() == UiSurface::kLayerKind && c->IsAlive())
      return static_cast<UiSurface*>(c.get());
  return nullptr;
}

}  // namespace

std::vector<UiRect*> UiRect::Children() const {
  std::vector<UiRect*> out;
  out.reserve(children_.size());
  for (UiRect* c : children_)
    if (c->IsAlive()) out.push_back(c);
  return out;
}

void UiRect::Resolve(glm::vec2& pivotPos, glm::vec2& size) const {
  if (!parent_) {
    // A root takes its surface's size; a detached rectangle only its own.
    if (auto* s = SurfaceOn(Owner())) {
      size = s->Size();
      pivotPos = size * pivot;
    } else {
      size = sizeDelta;
      pivotPos = anchoredPosition;
    }
    return;
  }
  glm::vec2 parentPivot, parentSize;
  parent_->Resolve(parentPivot, parentSize);
  const glm::vec2 parentMin = parentPivot - parentSize * parent_->pivot;
  const glm::vec2 aMin = parentMin + parentSize * anchorMin;
  const glm::vec2 aMax = parentMin + parentSize * anchorMax;
  // In a parent 800 wide starting at 0, anchors at 0.5 meet at 400: sizeDelta 200 gives width 200,
  // and anchoredPosition 10 puts the pivot at 410. With anchors 0 and 1 the same sizeDelta gives
  // 1000.
  size = (aMax - aMin) + sizeDelta;
  pivotPos = aMin + (aMax - aMin) * pivot + anchoredPosition;
}

UiRectArea UiRect::LocalArea() const {
  glm::vec2 p, size;
  Resolve(p, size);
  return {-size * pivot, size};
}

glm::vec2 UiRect::SurfacePivot() const {
  glm::vec2 p, size;
  Resolve(p, size);
  return p;
}

UiRectArea UiRect::SurfaceArea() const {
  glm::vec2 p, size;
  Resolve(p, size);
  return {p - size * pivot, size};
}

UiSurface* UiRect::Surface() const {
  const UiRect* r = this;
  while (r->parent_) r = r->parent_;
  return SurfaceOn(r->Owner());
}

glm::mat4 UiRect::LocalToWorld() const {
  const glm::vec2 p = SurfacePivot();
  const glm::mat4 local = glm::translate(glm::mat4(1.f), glm::vec3(p, 0.f));
  if (UiSurface* s = Surface()) return s->SurfaceToWorld() * local;
  return local;
}

bool UiRect::ActiveInTree() const {
  for (const UiRect* r = this; r; r = r->parent_)
    if (!r->IsAlive() || !r->Owner().IsActive()) return false;
  return true;
}

void UiRect::OnDestroy() {
  if (parent_) std::erase(parent_->children_, this);
  parent_ = nullptr;
  // Children are detached, not destroyed; each becomes the root of its own tree.
  for (UiRect* c : children_) c->parent_ = nullptr;
  children_.clear();
}

}  // namespace eh::engine::ui
