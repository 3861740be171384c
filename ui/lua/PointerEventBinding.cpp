// Lua glue of the pointer event record handed to handlers.
#include "engine/Object.h"
#include "engine/ui/PointerEvent.h"
#include "script/lua/Bind.h"
#include "script/lua/LuaEnv.h"
#include "ui/lua/UiBinding.h"
#include "ui/lua/UiPoint.h"

namespace eh::ui {

using namespace engine::ui;

// Lets a script handler read a pointer event and mark it as used. Vector members go through
// ToPoint to reach the script as {x, y}, and scene objects are handed over as pointers that may be
// nil. Both kinds have a getter and no setter, whereas the plain numbers and flags are bound as
// fields, directly on the event's own members.
void BindPointerEvent(script::LuaEnv& env) {
  using script::BindClass;
  // No base is declared: the event is a plain record, not a Component. Used and Use concern the
  // same mark, so a handler that wants to respect earlier ones should read Used before acting.
  BindClass<PointerEvent>(env, "PointerEvent")
      .Property(
          "Position", [](const PointerEvent& e) { return ToPoint(e.position); },
          "Where the pointer is, in screen pixels ({x, y}).")
      .Property(
          "Delta", [](const PointerEvent& e) { return ToPoint(e.delta); },
          "How far the pointer moved since the last event ({x, y}).")
      .Property(
          "PressPosition", [](const PointerEvent& e) { return ToPoint(e.pressPosition); },
          "Where the pointer went down ({x, y}).")
      .Field("PointerId", &PointerEvent::pointerId,
             "Which pointer (touch or mouse button) this is.")
      .Field("Button", &PointerEvent::button, "The mouse button: 0 left, 1 right, 2 middle.")
      .Field("ClickCount", &PointerEvent::clickCount, "Clicks in a row so far.")
      .Field("Dragging", &PointerEvent::dragging, "Whether the pointer is dragging.")
      .Field("EligibleForClick", &PointerEvent::eligibleForClick,
             "Whether releasing now counts as a click.")
      .Field("Used", &PointerEvent::used, "Whether a handler has used the event.")
      .Property(
          "PointerPress", [](const PointerEvent& e) { return e.pointerPress; },
          "The scene object the pointer went down on, or nil.")
      .Property(
          "PointerDrag", [](const PointerEvent& e) { return e.pointerDrag; },
          "The scene object being dragged, or nil.")
      .Property(
          "PointerEnter", [](const PointerEvent& e) { return e.pointerEnter; },
          "The scene object under the pointer, or nil.")
      .Method("Use", &PointerEvent::Use, "Marks the event used, so later handlers can skip it.");
}

}  // namespace eh::ui
