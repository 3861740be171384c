// Lua glue of the UI system, which scripts see as "UiScreen": the screen's size.
#include "engine/Engine.h"
#include "engine/ui/UiSystem.h"
#include "script/lua/Bind.h"
#include "script/lua/LuaEnv.h"
#include "ui/lua/UiBinding.h"

namespace eh::ui {

using namespace engine::ui;

void BindUiSystem(script::LuaEnv& env) {
  using script::BindClass;
  BindClass<UiSystem>(env, "UiScreen")
      .StaticProperty(
          "Width", [] { return engine::Engine::Current().Service<UiSystem>().ScreenSize().x; },
          "The screen's width in pixels.")
      .StaticProperty(
          "Height", [] { return engine::Engine::Current().Service<UiSystem>().ScreenSize().y; },
          "The screen's height in pixels.");
}

}  // namespace eh::ui
