// The script binding of the UI: the engine's UI elements and controls as scripts build and
// drive them, the pointer event record, and the host's UI components.
//
//   local screen = UiSurface.Create("Screen")              -- a surface over the screen
//   local box = UiRect.Create("Box", screen.Rect)           -- an element in it
//   box:SetAnchors(0.5, 0.5, 0.5, 0.5); box:SetSize(200, 80); box:SetPosition(0, -100)
//   local label = box:Add("Text"); label.text = "Hello"
//   local relay = box:Add("PointerDownUpEvents")
//   relay.OnPointerDownAction = function(e) print(e.position.x, e.position.y) end
//   PlayVideo.Play("intro.mp4", function() print("over") end)
//
// Thread: frame loop only.
#pragma once

namespace eh::script {
class LuaEnv;
}

namespace eh::ui {

void BindUi(script::LuaEnv& env);
// Adds the UI classes to the binding registry (idempotent). Call once at start-up.
void RegisterUiBindings();

}  // namespace eh::ui
