/*
 * Caches the mesh of a UI element and brings it up to date inside Mesh, the one place that
 * rebuilds. Setters and effects only raise the dirty flag, so several changes between two reads
 * cost one rebuild. Awake must run before Mesh, because it supplies the UiRect that gives the size
 * and corners.
 */
#include "engine/ui/Graphic.h"

#include "engine/ui/UiRect.h"

namespace eh::engine::ui {

void Graphic::Awake() {
  rect_ = Owner().GetComponent<UiRect>();
  if (!rect_) rect_ = &Owner().AddComponent<UiRect>();
}

void Graphic::SetColor(const glm::vec4& c) {
  if (c == color_) return;
  color_ = c;
  SetDirty();
}

const VertexBuilder& Graphic::Mesh() {
  const glm::vec2 size = rect_->LocalArea().size;
  // The size is compared here because a layout change does not call SetDirty.
  if (!dirty_ && size == builtSize_) return mesh_;
  // Cleared before building, so a SetDirty made during the build still causes another one at the
  // next read.
  dirty_ = false;
  builtSize_ = size;
  ++rebuilds_;
  mesh_.Clear();
  OnPopulateMesh(mesh_);
  // Destroyed components can still be in the list and must not touch the mesh.
  for (auto& c : Owner().Components())
    if (c->IsAlive())
      if (auto* effect = dynamic_cast<MeshEffect*>(c.get())) effect->ModifyMesh(mesh_);
  return mesh_;
}

bool Graphic::IsRaycastLocationValid(glm::vec2, const Camera*) {
  return true;
}

void Graphic::QuadCorners(UiVertex (&out)[4], glm::vec2 uvMin, glm::vec2 uvMax) const {
  const UiRectArea a = rect_->LocalArea();
  const Color32 c = ToColor32(color_);
  const glm::vec2 lo = a.min, hi = a.max();
  const glm::vec2 pos[4] = {{lo.x, lo.y}, {lo.x, hi.y}, {hi.x, hi.y}, {hi.x, lo.y}};
  const glm::vec2 uv[4] = {
      {uvMin.x, uvMin.y}, {uvMin.x, uvMax.y}, {uvMax.x, uvMax.y}, {uvMax.x, uvMin.y}};
  for (int i = 0; i < 4; ++i) {
    out[i] = UiVertex{};
    out[i].position = glm::vec3(pos[i], 0.f);
    out[i].color = c;
    out[i].uv0 = uv[i];
  }
}

void Graphic::OnPopulateMesh(VertexBuilder& vb) {
  vb.Clear();
  UiVertex q[4];
  QuadCorners(q);
  vb.AddQuad(q);
}

void MeshEffect::MarkGraphicDirty() {
  for (auto& c : Owner().Components())
    if (auto* g = dynamic_cast<Graphic*>(c.get())) g->SetDirty();
}

}  // namespace eh::engine::ui
