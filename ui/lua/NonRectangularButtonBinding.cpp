// Lua glue of the polygon button: an image with no members of its own for scripts.
#include "engine/ui/Graphic.h"
#include "script/lua/Bind.h"
#include "script/lua/LuaEnv.h"
#include "ui/NonRectangularButton.h"
#include "ui/lua/UiBinding.h"

namespace eh::ui {

// Reached by name through the lazy lookup only (RegisterUiBindings).
void BindNonRectangularButton(script::LuaEnv& env) {
  script::BindClass<NonRectangularButton>(env, "NonRectangularButton").Base<engine::ui::Image>();
}

}  // namespace eh::ui
