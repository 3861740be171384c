// Lua glue of the relays: components that hand engine events to script functions.
#include "engine/ui/PointerEvent.h"
#include "script/lua/Bind.h"
#include "script/lua/LuaEnv.h"
#include "ui/Relays.h"
#include "ui/lua/UiBinding.h"

namespace eh::ui {

using namespace engine::ui;

// Binds components whose job is to pass an engine callback on to a function that a script has
// stored in a field. A script adds the component, assigns the field, and the matching handler then
// calls it. The pointer relays also expose their handlers as methods, so a script can send an
// event through a relay itself. The frame, enable and message relays follow the same pattern with
// a single field each.
void BindDragDropEvents(script::LuaEnv& env) {
  using engine::Component;
  using script::BindClass;
  // Every handler takes the event by reference, so a mark set with Use inside the script function
  // is made on the caller's event and stays visible after the handler returns.
  BindClass<DragDropEvents>(env, "DragDropEvents")
      .Base<Component>()
      .Field("OnBeginDragAction", &DragDropEvents::OnBeginDragAction,
             "Called with the pointer event when a drag starts.")
      .Field("OnDragAction", &DragDropEvents::OnDragAction,
             "Called with the pointer event as the drag moves.")
      .Field("OnEndDragAction", &DragDropEvents::OnEndDragAction,
             "Called with the pointer event when the drag ends.")
      .Field("OnDropAction", &DragDropEvents::OnDropAction,
             "Called with the pointer event when something is dropped here.")
      .Field("OnPointerClickAction", &DragDropEvents::OnPointerClickAction,
             "Called with the pointer event on a click.")
      .Method(
          "OnBeginDrag", [](DragDropEvents& d, PointerEvent& e) { d.OnBeginDrag(e); },
          "Relays a drag start to OnBeginDragAction.")
      .Method(
          "OnDrag", [](DragDropEvents& d, PointerEvent& e) { d.OnDrag(e); },
          "Relays a drag move to OnDragAction.")
      .Method(
          "OnEndDrag", [](DragDropEvents& d, PointerEvent& e) { d.OnEndDrag(e); },
          "Relays a drag end to OnEndDragAction.")
      .Method(
          "OnDrop", [](DragDropEvents& d, PointerEvent& e) { d.OnDrop(e); },
          "Relays a drop to OnDropAction.")
      .Method(
          "OnPointerClick", [](DragDropEvents& d, PointerEvent& e) { d.OnPointerClick(e); },
          "Relays a click to OnPointerClickAction.");
}

// Down and up have separate fields, so a script may assign either one or both. Calling
// OnPointerDown from a script goes the same way as an engine event and ends in
// OnPointerDownAction.
void BindPointerDownUpEvents(script::LuaEnv& env) {
  using engine::Component;
  using script::BindClass;
  BindClass<PointerDownUpEvents>(env, "PointerDownUpEvents")
      .Base<Component>()
      .Field("OnPointerDownAction", &PointerDownUpEvents::OnPointerDownAction,
             "Called with the pointer event when a pointer goes down here.")
      .Field("OnPointerUpAction", &PointerDownUpEvents::OnPointerUpAction,
             "Called with the pointer event when the pointer comes up.")
      .Method(
          "OnPointerDown", [](PointerDownUpEvents& d, PointerEvent& e) { d.OnPointerDown(e); },
          "Relays a pointer down to OnPointerDownAction.")
      .Method(
          "OnPointerUp", [](PointerDownUpEvents& d, PointerEvent& e) { d.OnPointerUp(e); },
          "Relays a pointer up to OnPointerUpAction.");
}

// One function serves both changes, so it has to test its argument to tell enabling from
// disabling.
void BindHelperEnable(script::LuaEnv& env) {
  using engine::Component;
  using script::BindClass;
  BindClass<HelperEnable>(env, "HelperEnable")
      .Base<Component>()
      .Field("act", &HelperEnable::act,
             "Called with true when the component is enabled, false when disabled.");
}

// Holds a single function: assigning act again replaces the earlier one instead of adding to it.
void BindHelperUpdate(script::LuaEnv& env) {
  using engine::Component;
  using script::BindClass;
  BindClass<HelperUpdate>(env, "HelperUpdate")
      .Base<Component>()
      .Field("act", &HelperUpdate::act, "Called every frame.");
}

// Suits work that must see the results of the same frame's updates, such as following an object
// that was moved in them.
void BindHelperLateUpdate(script::LuaEnv& env) {
  using engine::Component;
  using script::BindClass;
  BindClass<HelperLateUpdate>(env, "HelperLateUpdate")
      .Base<Component>()
      .Field("act", &HelperLateUpdate::act, "Called every frame after the updates.");
}

// Tied to the fixed step and not to the frame, so a script should not count frames with it.
void BindHelperFixUpdate(script::LuaEnv& env) {
  using engine::Component;
  using script::BindClass;
  BindClass<HelperFixUpdate>(env, "HelperFixUpdate")
      .Base<Component>()
      .Field("act", &HelperFixUpdate::act, "Called on every fixed step.");
}

// Reached by name through the lazy lookup only (RegisterUiBindings).
void BindReceiveMessage(script::LuaEnv& env) {
  // OnMessage is bound directly, without a lambda, and a script can call it to deliver a text to
  // OnAction by hand.
  script::BindClass<ReceiveMessage>(env, "ReceiveMessage")
      .Base<engine::Component>()
      .Field("OnAction", &ReceiveMessage::OnAction,
             "Called with the message text sent to this object.")
      .Method("OnMessage", &ReceiveMessage::OnMessage, "Sends the message text to OnAction.");
}

// Offers scripts no fields or methods of its own; adding the component is all a script can do with
// it beyond the Component members.
void BindDontDestroyObject(script::LuaEnv& env) {
  script::BindClass<DontDestroyObject>(env, "DontDestroyObject").Base<engine::Component>();
}

}  // namespace eh::ui
