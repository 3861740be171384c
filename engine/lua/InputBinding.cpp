// Binds TouchPhase, Touch and Input over the engine's input state (engine/Input.h).
// Thread: frame loop only.
#include "engine/lua/EngineBinders.h"

#include "engine/Engine.h"
#include "engine/Input.h"
#include "engine/lua/ValueTypes.h"
#include "script/lua/Bind.h"

namespace eh::script {

namespace {

using engine::Engine;
// Tag types: the classes have static members only.
struct TouchPhases {};
struct InputState {};

// Looks the service up again at each call, so no reference outlives the engine that is current at
// that moment. The static members bound in BindInput reach the input state through here.
engine::Input& In() {
  return Engine::Current().Service<engine::Input>();
}

}  // namespace

// Phases reach scripts as plain strings, so a script compares touch.Phase == TouchPhase.Began by
// text. These five values have to stay the same as what engine::TouchPhaseName returns for
// Touch.Phase; if one differs, the comparison is false and no error is raised.
void BindTouchPhase(LuaEnv& env) {
  BindClass<TouchPhases>(env, "TouchPhase")
      .Constant("Began", std::string("Began"), "The touch went down in this frame.")
      .Constant("Moved", std::string("Moved"), "The touch moved in this frame.")
      .Constant("Stationary", std::string("Stationary"), "The touch is down and did not move.")
      .Constant("Ended", std::string("Ended"), "The touch was lifted in this frame.")
      .Constant("Canceled", std::string("Canceled"), "The touch was cancelled in this frame.");
}

// The getters read the Touch object the script holds. As GetTouch hands out a copy, a Touch kept
// into the next frame goes on showing its old position and phase, so scripts need to fetch it
// again.
void BindTouch(LuaEnv& env) {
  BindClass<engine::Touch>(env, "Touch")
      .Property(
          "Id", [](const engine::Touch& t) { return t.id; },
          "The touch's identifier while it lasts.")
      .Property(
          "Position", [](const engine::Touch& t) { return t.position; },
          "Where the touch is, in screen pixels (y up).")
      .Property(
          "Delta", [](const engine::Touch& t) { return t.delta; },
          "How far it moved since the last frame.")
      .Property(
          "Phase",
          [](const engine::Touch& t) { return std::string(engine::TouchPhaseName(t.phase)); },
          "A TouchPhase value.");
}

// Script indices count from 1 and the engine's from 0, hence the i - 1: with TouchCount 2,
// GetTouch(1) and GetTouch(2) ask the engine for touches 0 and 1. TouchCount is a property, read
// without a call.
void BindInput(LuaEnv& env) {
  BindClass<InputState>(env, "Input")
      .StaticProperty(
          "TouchCount", [] { return In().TouchCount(); },
          "How many touches there are in this frame.")
      .StaticMethod(
          "GetTouch", [](int i) { return In().GetTouch(i - 1); }, Params("index"),
          "The touch of that index, 1..TouchCount (a copy of this frame's state).")
      .StaticMethod(
          "KeyHeld", [](const std::string& k) { return In().KeyHeld(k); }, Params("key"),
          "Whether the key is down.")
      .StaticMethod(
          "KeyDown", [](const std::string& k) { return In().KeyDown(k); }, Params("key"),
          "Whether the key went down in this frame.")
      .StaticMethod(
          "KeyUp", [](const std::string& k) { return In().KeyUp(k); }, Params("key"),
          "Whether the key went up in this frame.");
}

}  // namespace eh::script
