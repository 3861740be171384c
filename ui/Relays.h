// Relays: components that pass one engine event to a callback field a script sets. A field
// holds at most one callback (assigning replaces it); an empty field means the event is
// ignored. The callback is copied before it is called, so one that reassigns or clears its
// own field (or destroys the component) finishes safely.
//
//   DragDropEvents       begin drag, drag, end drag, drop, click -> On...Action(pointer event)
//   PointerDownUpEvents  pointer down, pointer up               -> On...Action(pointer event)
//   ReceiveMessage       OnMessage(text)                        -> OnAction(text)
//   HelperEnable         enable, disable                        -> act(true), act(false)
//   HelperUpdate / HelperLateUpdate / HelperFixUpdate           -> act()
//   DontDestroyObject    keeps its scene object across scene loads
//
// DragDropEvents and PointerDownUpEvents clear their fields when destroyed, which
// releases the script functions with the component; the others keep theirs until the
// component itself is gone.
//
// Thread: frame loop only.
#pragma once

#include <functional>
#include <string>

#include "engine/Object.h"
#include "engine/ui/PointerEvent.h"

namespace eh::ui {

using engine::ui::PointerEvent;
using PointerAction = std::function<void(PointerEvent&)>;

class DragDropEvents : public engine::Component,
                       public engine::ui::BeginDragTarget,
                       public engine::ui::DragTarget,
                       public engine::ui::EndDragTarget,
                       public engine::ui::DropTarget,
                       public engine::ui::PointerClickTarget {
  EH_COMPONENT(DragDropEvents)
 public:
  PointerAction OnBeginDragAction;
  PointerAction OnDragAction;
  PointerAction OnEndDragAction;
  PointerAction OnDropAction;
  PointerAction OnPointerClickAction;

  void OnBeginDrag(PointerEvent& e) override;
  void OnDrag(PointerEvent& e) override;
  void OnEndDrag(PointerEvent& e) override;
  void OnDrop(PointerEvent& e) override;
  void OnPointerClick(PointerEvent& e) override;
  void OnDestroy() override;
};

class PointerDownUpEvents : public engine::Component,
                            public engine::ui::PointerDownTarget,
                            public engine::ui::PointerUpTarget {
  EH_COMPONENT(PointerDownUpEvents)
 public:
  PointerAction OnPointerDownAction;
  PointerAction OnPointerUpAction;

  void OnPointerDown(PointerEvent& e) override;
  void OnPointerUp(PointerEvent& e) override;
  void OnDestroy() override;
};

class ReceiveMessage : public engine::Component {
  EH_COMPONENT(ReceiveMessage)
 public:
  std::function<void(std::string)> OnAction;
  void OnMessage(const std::string& value);
};

class HelperEnable : public engine::Component {
  EH_COMPONENT(HelperEnable)
 public:
  std::function<void(bool)> act;
  void OnEnable() override;
  void OnDisable() override;
};

class HelperUpdate : public engine::Component {
  EH_COMPONENT(HelperUpdate)
 public:
  std::function<void()> act;
  void Update() override;
};

class HelperLateUpdate : public engine::Component {
  EH_COMPONENT(HelperLateUpdate)
 public:
  std::function<void()> act;
  void LateUpdate() override;
};

class HelperFixUpdate : public engine::Component {
  EH_COMPONENT(HelperFixUpdate)
 public:
  std::function<void()> act;
  void FixedUpdate() override;
};

class DontDestroyObject : public engine::Component {
  EH_COMPONENT(DontDestroyObject)
 public:
  void Awake() override;
  void Start() override {}
};

}  // namespace eh::ui
