#include "ui/Relays.h"

#include <stdexcept>
#include <string>

#include "engine/Engine.h"
#include "engine/Error.h"

namespace eh::ui {
namespace {

// A copy runs, so the field may change (or the component go) during the call. A callback
// whose script environment has been disposed can never run again: it is dropped, and the
// error says once which object and field held it (a frame hook would say it every frame).
template <class F, class... A>
void Relay(engine::Component& self, F& field, const char* name, A&&... args) {
  if (!field) return;
  F f = field;
  try {
    f(std::forward<A>(args)...);
  } catch (const engine::DisposedCall&) {
    field = nullptr;
    const std::string what = std::string(self.TypeName()) + "." + name + " on scene object '" +
                             self.Owner().Name() +
                             "': its script function belongs to an environment that has been "
                             "disposed; the callback is dropped";
    try {
      throw std::runtime_error(what);
    } catch (...) {
      engine::LogCurrentError(name);  // an uncaught error like any other (--strict ends)
    }
  }
}

}  // namespace

void DragDropEvents::OnBeginDrag(PointerEvent& e) {
  Relay(*this, OnBeginDragAction, "OnBeginDragAction", e);
}
void DragDropEvents::OnDrag(PointerEvent& e) {
  Relay(*this, OnDragAction, "OnDragAction", e);
}
void DragDropEvents::OnEndDrag(PointerEvent& e) {
  Relay(*this, OnEndDragAction, "OnEndDragAction", e);
}
void DragDropEvents::OnDrop(PointerEvent& e) {
  Relay(*this, OnDropAction, "OnDropAction", e);
}
void DragDropEvents::OnPointerClick(PointerEvent& e) {
  Relay(*this, OnPointerClickAction, "OnPointerClickAction", e);
}
void DragDropEvents::OnDestroy() {
  OnBeginDragAction = nullptr;
  OnDragAction = nullptr;
  OnEndDragAction = nullptr;
  OnDropAction = nullptr;
  OnPointerClickAction = nullptr;
}

void PointerDownUpEvents::OnPointerDown(PointerEvent& e) {
  Relay(*this, OnPointerDownAction, "OnPointerDownAction", e);
}
void PointerDownUpEvents::OnPointerUp(PointerEvent& e) {
  Relay(*this, OnPointerUpAction, "OnPointerUpAction", e);
}
void PointerDownUpEvents::OnDestroy() {
  OnPointerDownAction = nullptr;
  OnPointerUpAction = nullptr;
}

void ReceiveMessage::OnMessage(const std::string& value) {
  Relay(*this, OnAction, "OnAction", value);
}

void HelperEnable::OnEnable() {
  Relay(*this, act, "act", true);
}
void HelperEnable::OnDisable() {
  Relay(*this, act, "act", false);
}
void HelperUpdate::Update() {
  Relay(*this, act, "act");
}
void HelperLateUpdate::LateUpdate() {
  Relay(*this, act, "act");
}
void HelperFixUpdate::FixedUpdate() {
  Relay(*this, act, "act");
}

void DontDestroyObject::Awake() {
  Owner().GetEngine().PersistAcrossSceneLoads(Owner());
}

}  // namespace eh::ui
