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

// One binder per bound class, each in the glue file of its class (the engine's UI classes
// included).
void BindPointerEvent(script::LuaEnv& env);
void BindUiRect(script::LuaEnv& env);
void BindUiSurface(script::LuaEnv& env);
void BindCamera(script::LuaEnv& env);
void BindUiSystem(script::LuaEnv& env);  // as "UiScreen"
void BindGraphic(script::LuaEnv& env);
void BindImage(script::LuaEnv& env);
void BindText(script::LuaEnv& env);
void BindButton(script::LuaEnv& env);
void BindSlider(script::LuaEnv& env);
void BindClipArea(script::LuaEnv& env);
void BindScrollView(script::LuaEnv& env);
void BindHitPolygon(script::LuaEnv& env);
void BindDragDropEvents(script::LuaEnv& env);
void BindPointerDownUpEvents(script::LuaEnv& env);
void BindHelperEnable(script::LuaEnv& env);
void BindHelperUpdate(script::LuaEnv& env);
void BindHelperLateUpdate(script::LuaEnv& env);
void BindHelperFixUpdate(script::LuaEnv& env);
void BindScrollRectEx(script::LuaEnv& env);
void BindSliderEx(script::LuaEnv& env);
// Bound the first time a script names them (lazy classes).
void BindReceiveMessage(script::LuaEnv& env);
void BindDontDestroyObject(script::LuaEnv& env);
void BindUICustomTextGradient(script::LuaEnv& env);
void BindNonRectangularButton(script::LuaEnv& env);
void BindPlayVideo(script::LuaEnv& env);

// Binds the prepared classes into one environment: the binders above up to the lazy ones,
// in that order.
void BindUi(script::LuaEnv& env);
// Adds the UI classes to the binding registry (idempotent). Call once at start-up.
void RegisterUiBindings();

}  // namespace eh::ui
