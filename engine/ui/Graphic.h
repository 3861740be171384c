// A visible UI element: a colour, a raycast-target flag and a mesh in the local space of
// its UiRect. The mesh is rebuilt lazily, the next time it is read after a change (a
// colour, text or size change, or an effect enabled, disabled or changed): first the
// graphic's own populate step, then ModifyMesh of every mesh effect on its scene object,
// in the order they were added.
//
// Adding a graphic adds a UiRect if the scene object has none.
//
// Thread: frame loop only.
#pragma once

#include <memory>

#include <glm/glm.hpp>

#include "engine/Object.h"
#include "engine/ui/UiTypes.h"
#include "engine/ui/VertexBuilder.h"

namespace eh::engine::ui {

class Camera;
class UiRect;

class Graphic : public Component {
 public:
  // The LayerKind of every graphic.
  static constexpr uint8_t kLayerKind = 1;
  Graphic() { layerKind_ = kLayerKind; }

  // Whether pointers can hit this graphic at all.
  bool raycastTarget = true;

  const glm::vec4& Color() const { return color_; }
  void SetColor(const glm::vec4& c);

  UiRect& Rect() const { return *rect_; }
  // The mesh as it is now (rebuilt first if something changed).
  const VertexBuilder& Mesh();
  // The texture the mesh's uv0 refers to; null: plain vertex colours.
  virtual const PixelImage* Texture() { return nullptr; }
  // Something the mesh depends on changed.
  void SetDirty() { dirty_ = true; }
  uint64_t RebuildCount() const { return rebuilds_; }

  // Whether a pointer at screenPoint (pixels) hits this element, once it is known to be
  // inside its rectangle; eventCamera is the surface's event camera (null for overlays).
  virtual bool IsRaycastLocationValid(glm::vec2 screenPoint, const Camera* eventCamera);

  void Awake() override;
  void OnEnable() override { SetDirty(); }
  void OnDisable() override { SetDirty(); }

 protected:
  // Builds the mesh; the default is one quad over the rectangle in the graphic's colour.
  virtual void OnPopulateMesh(VertexBuilder& vb);
  // The rectangle's four corners in the graphic's colour (lower left first, clockwise).
  void QuadCorners(UiVertex (&out)[4], glm::vec2 uvMin = {0, 0}, glm::vec2 uvMax = {1, 1}) const;

 private:
  glm::vec4 color_{1.f, 1.f, 1.f, 1.f};
  UiRect* rect_ = nullptr;
  VertexBuilder mesh_;
  glm::vec2 builtSize_{-1.f, -1.f};
  bool dirty_ = true;
  uint64_t rebuilds_ = 0;
};

// The base of effects that change a graphic's mesh after it is built.
class MeshEffect : public Component {
 public:
  // Called at every rebuild, whether the effect is active or not: each effect decides.
  virtual void ModifyMesh(VertexBuilder& vh) = 0;
  // Enabled and on an active scene object.
  bool IsActive() const { return IsActiveAndEnabled(); }
  void OnEnable() override { MarkGraphicDirty(); }
  void OnDisable() override { MarkGraphicDirty(); }
  void OnDestroy() override { MarkGraphicDirty(); }

 protected:
  void MarkGraphicDirty();
};

// A graphic showing an optional image stretched over its rectangle, tinted by its colour.
class Image : public Graphic {
  EH_COMPONENT(Image)
 public:
  void SetImage(std::shared_ptr<PixelImage> image) {
    image_ = std::move(image);
    SetDirty();
  }
  const PixelImage* Texture() override { return image_.get(); }

 private:
  std::shared_ptr<PixelImage> image_;
};

}  // namespace eh::engine::ui
