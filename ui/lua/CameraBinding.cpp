// Lua glue of the camera a surface may be seen through.
#include "engine/ui/Camera.h"
#include "script/lua/Bind.h"
#include "script/lua/LuaEnv.h"
#include "ui/lua/UiBinding.h"

namespace eh::ui {

using namespace engine::ui;

void BindCamera(script::LuaEnv& env) {
  using engine::Component;
  using script::BindClass;
  BindClass<Camera>(env, "Camera")
      .Base<Component>()
      .Field("Orthographic", &Camera::orthographic,
             "Whether the camera projects without perspective.");
}

}  // namespace eh::ui
