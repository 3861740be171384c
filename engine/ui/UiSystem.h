// The UI of one engine: its surfaces, the screen size, the raycast that finds what a
// pointer is over, and the pointer processing that turns down, move and up into the
// events of the receivers (PointerEvent.h):
//
// - down: a raycast picks the top-most graphic under the pointer that is a raycast
//   target and whose IsRaycastLocationValid accepts it (a rejected one lets the pointer
//   through to what lies below). Pointer down goes to the first receiver from that
//   element upwards; the pressed object is that receiver's (or, without one, the click
//   receiver's); the drag object is the first drag receiver's.
// - move: once the pointer is `dragThreshold` pixels from where it went down, the drag
//   object gets begin drag, then a drag per move. A drag ends any chance of a click.
// - up: pointer up goes to the pressed object; a click when the pointer is released over
//   the same click receiver it was pressed on; when dragging, drop to the first drop
//   receiver under the pointer, then end drag to the drag object.
//
// - cancel: the pressed object gets its pointer up and a drag its end drag; there is no
//   click and no drop.
//
// Pointer input comes from whoever drives the engine (the desktop window, tests) and from
// the touches of engine::Input (a touch's id is its pointer id, button 0), as each frame
// applies them. Every call runs the receivers at once, on the caller's thread; a receiver
// that throws is logged as a hook's error would be, and the event goes on to the next.
//
// Thread: frame loop only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <glm/glm.hpp>

#include "engine/Engine.h"
#include "engine/ui/PointerEvent.h"
#include "engine/ui/UiTypes.h"

namespace eh::engine {
class Input;
}

namespace eh::engine::ui {

class Graphic;
class UiRect;
class UiSurface;

struct UiHit {
  Graphic* graphic = nullptr;
  UiSurface* surface = nullptr;
};

class UiSystem : public EngineService {
 public:
  explicit UiSystem(Engine& engine);
  ~UiSystem() override;
  UiSystem(const UiSystem&) = delete;
  UiSystem& operator=(const UiSystem&) = delete;

  glm::vec2 ScreenSize() const { return screen_; }
  void SetScreenSize(glm::vec2 size) { screen_ = size; }
  float dragThreshold = 10.f;   // pixels
  double multiClickTime = 0.3;  // seconds between clicks that count together

  // Live, active surfaces from the bottom to the top.
  std::vector<UiSurface*> Surfaces() const;
  // A graphic to draw, and the part of its surface it is clipped to (engine/ui/ClipArea.h).
  struct DrawItem {
    Graphic* graphic = nullptr;
    bool clipped = false;
    UiRectArea clip;  // in the surface's space, when clipped
  };
  // The graphics of a surface in drawing order (parents before children, siblings in
  // order), skipping inactive branches and disabled graphics.
  void CollectGraphics(const UiSurface& surface, std::vector<DrawItem>& out) const;
  std::optional<UiHit> Raycast(glm::vec2 screen);

  void PointerDown(int pointerId, glm::vec2 position, int button = 0);
  void PointerMove(int pointerId, glm::vec2 position);
  void PointerUp(int pointerId, glm::vec2 position);
  void PointerCancel(int pointerId);
  // The record of a pointer that is down, or null.
  std::shared_ptr<PointerEvent> Pointer(int pointerId) const;

  // The first enabled component of kind T on `from` or above it in the UI tree, and its
  // scene object.
  template <class T>
  static std::pair<T*, SceneObject*> FindReceiver(SceneObject* from) {
    for (SceneObject* o = from; o; o = ParentObject(*o))
      if (T* t = ReceiverOn<T>(*o)) return {t, o};
    return {nullptr, nullptr};
  }
  // The first enabled component of kind T on the object itself.
  template <class T>
  static T* ReceiverOn(const SceneObject& o) {
    if (!o.IsAlive() || !o.IsActive()) return nullptr;
    for (auto& c : o.Components())
      if (c->IsActiveAndEnabled())
        if (T* t = dynamic_cast<T*>(c.get())) return t;
    return nullptr;
  }

  // Used by UiSurface.
  uint64_t AddSurface(UiSurface& s);
  void RemoveSurface(UiSurface& s);

 private:
  static SceneObject* ParentObject(const SceneObject& o);
  void Collect(const UiRect& rect, const DrawItem& clip, std::vector<DrawItem>& out) const;
  void Release(int pointerId, glm::vec2 position, bool canceled);
  void Deliver(const std::function<void()>& call) { engine_.Guard("a pointer event", call); }

  Engine& engine_;
  Input* input_ = nullptr;
  int touchListener_ = 0;
  glm::vec2 screen_{540.f, 960.f};
  std::vector<UiSurface*> surfaces_;
  uint64_t nextOrder_ = 0;
  std::vector<DrawItem> scratch_;
  std::map<int, std::shared_ptr<PointerEvent>> pointers_;
  struct LastClick {
    double time = -1e9;
    std::weak_ptr<SceneObject> object;
    int count = 0;
  };
  std::map<int, LastClick> lastClicks_;
};

}  // namespace eh::engine::ui
