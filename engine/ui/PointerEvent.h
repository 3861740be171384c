// The record of one pointer's current event, passed unchanged to every receiver (and
// through relays to scripts), and the interfaces of the components that receive them.
//
// A receiver is found from the hit element upwards through its UiRect parents: the first
// scene object with an enabled component of the kind takes the event.
//
// Thread: frame loop only.
#pragma once

#include <memory>

#include <glm/glm.hpp>

#include "engine/Object.h"

namespace eh::engine::ui {

class Camera;
class Graphic;

class PointerEvent : public std::enable_shared_from_this<PointerEvent> {
 public:
  int pointerId = 0;
  int button = 0;                // 0 left (or a touch), 1 right, 2 middle
  glm::vec2 position{0.f};       // screen pixels, origin at the lower left
  glm::vec2 delta{0.f};          // movement since the last event of this pointer
  glm::vec2 pressPosition{0.f};  // where it went down
  int clickCount = 0;            // clicks in a row at about one place
  double clickTime = 0;          // frame clock time of the last click
  bool dragging = false;
  bool eligibleForClick = false;
  bool used = false;  // a receiver may mark the event as handled
  // What the pointer is over, pressed, dragging; shared handles so a record kept by a
  // script never points at freed memory (a destroyed object's IsAlive() is false).
  std::shared_ptr<SceneObject> pointerEnter;
  std::shared_ptr<SceneObject> pointerPress;
  std::shared_ptr<SceneObject> pointerDrag;
  std::shared_ptr<SceneObject> rawPointerPress;
  Graphic* hitGraphic = nullptr;  // the graphic the last raycast hit (may be null)
  const Camera* pressEventCamera = nullptr;
  const Camera* enterEventCamera = nullptr;

  void Use() { used = true; }
};

struct PointerDownTarget {
  virtual ~PointerDownTarget() = default;
  virtual void OnPointerDown(PointerEvent& e) = 0;
};
struct PointerUpTarget {
  virtual ~PointerUpTarget() = default;
  virtual void OnPointerUp(PointerEvent& e) = 0;
};
struct PointerClickTarget {
  virtual ~PointerClickTarget() = default;
  virtual void OnPointerClick(PointerEvent& e) = 0;
};
struct BeginDragTarget {
  virtual ~BeginDragTarget() = default;
  virtual void OnBeginDrag(PointerEvent& e) = 0;
};
struct DragTarget {
  virtual ~DragTarget() = default;
  virtual void OnDrag(PointerEvent& e) = 0;
};
struct EndDragTarget {
  virtual ~EndDragTarget() = default;
  virtual void OnEndDrag(PointerEvent& e) = 0;
};
struct DropTarget {
  virtual ~DropTarget() = default;
  virtual void OnDrop(PointerEvent& e) = 0;
};

}  // namespace eh::engine::ui
