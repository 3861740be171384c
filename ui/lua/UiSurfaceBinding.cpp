// Lua glue of UiSurface, the root of a UI tree over the screen.
#include <string>

#include "engine/Engine.h"
#include "engine/ui/Camera.h"
#include "engine/ui/UiRect.h"
#include "engine/ui/UiSurface.h"
#include "engine/ui/UiSystem.h"
#include "script/lua/Bind.h"
#include "script/lua/LuaEnv.h"
#include "ui/lua/UiBinding.h"

namespace eh::ui {

using namespace engine::ui;

namespace {

// A surface over the screen; with a camera, on a plane in front of an orthographic camera
// of one world unit per pixel, so its events carry that camera.
UiSurface* CreateSurface(const std::string& name, bool withCamera) {
  auto& e = engine::Engine::Current();
  auto& obj = e.CreateSceneObject(name);
  auto& s = obj.AddComponent<UiSurface>();
  if (withCamera) {
    auto& cam = e.CreateSceneObject(name + " Camera").AddComponent<Camera>();
    cam.orthographic = true;
    cam.orthographicSize = e.Service<UiSystem>().ScreenSize().y * 0.5f;
    cam.position = {0.f, 0.f, -100.f};
    s.mode = SurfaceMode::ScreenCamera;
    s.SetCamera(&cam);
  }
  return &s;
}

}  // namespace

void BindUiSurface(script::LuaEnv& env) {
  using engine::Component;
  using script::BindClass;
  BindClass<UiSurface>(env, "UiSurface")
      .Base<Component>()
      .StaticMethod(
          "Create",
          [](const std::string& name, bool withCamera) { return CreateSurface(name, withCamera); },
          "A new surface over the screen, with a camera of its own when asked.")
      .Property(
          "Rect", [](const UiSurface& s) { return &s.Rect(); }, "The surface's root rectangle.")
      .Field("SortOrder", &UiSurface::sortOrder,
             "Surfaces with a higher order draw on top and take events first.")
      .Property("Camera", &UiSurface::GetCamera, "The camera the surface is seen through, or nil.");
}

}  // namespace eh::ui
