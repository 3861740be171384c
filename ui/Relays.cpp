/*
 * Hands engine events to functions set from outside: the handlers pass their field and arguments
 * to one template, which skips an empty field. The last component relays nothing and instead asks
 * the engine to keep its scene object.
 */
#include "ui/Relays.h"

#include "engine/Engine.h"

namespace eh::ui {
namespace {

// A copy runs, so the field may change (or the component go) during the call.
template <class F, class... A>
void Relay(const F& field, A&&... args) {
  if (!field) return;
  F f = field;
  // Forwarding keeps a PointerEvent an lvalue reference, so the callback works on the caller's
  // event and its changes are visible there.
  f(std::forward<A>(args)...);
}

}  // namespace

void DragDropEvents::OnBeginDrag(PointerEvent& e) {
  Relay(OnBeginDragAction, e);
}
void DragDropEvents::OnDrag(PointerEvent& e) {
  Relay(OnDragAction, e);
}
void DragDropEvents::OnEndDrag(PointerEvent& e) {
  Relay(OnEndDragAction, e);
}
void DragDropEvents::OnDrop(PointerEvent& e) {
  Relay(OnDropAction, e);
}
void DragDropEvents::OnPointerClick(PointerEvent& e) {
  Relay(OnPointerClickAction, e);
}
void DragDropEvents::OnDestroy() {
  OnBeginDragAction = nullptr;
  OnDragAction = nullptr;
  OnEndDragAction = nullptr;
  OnDropAction = nullptr;
  OnPointerClickAction = nullptr;
}

void PointerDownUpEvents::OnPointerDown(PointerEvent& e) {
  Relay(OnPointerDownAction, e);
}
void PointerDownUpEvents::OnPointerUp(PointerEvent& e) {
  Relay(OnPointerUpAction, e);
}
void PointerDownUpEvents::OnDestroy() {
  OnPointerDownAction = nullptr;
  OnPointerUpAction = nullptr;
}

// OnAction takes its text by value, so the callback gets a string of its own and may change it.
void ReceiveMessage::OnMessage(const std::string& value) {
  Relay(OnAction, value);
}

void HelperEnable::OnEnable() {
  Relay(act, true);
}
void HelperEnable::OnDisable() {
  Relay(act, false);
}
void HelperUpdate::Update() {
  Relay(act);
}
void HelperLateUpdate::LateUpdate() {
  Relay(act);
}
void HelperFixUpdate::FixedUpdate() {
  Relay(act);
}

void DontDestroyObject::Awake() {
  Owner().GetEngine().PersistAcrossSceneLoads(Owner());
}

}  // namespace eh::ui
