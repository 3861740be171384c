// Lua glue of the text gradient: colours cross as four numbers 0..255.
#include <algorithm>
#include <cstdint>

#include "script/lua/Bind.h"
#include "script/lua/LuaEnv.h"
#include "ui/UICustomTextGradient.h"
#include "ui/lua/UiBinding.h"

namespace eh::ui {
namespace {

engine::ui::Color32 Bytes4(int r, int g, int b, int a) {
  auto ch = [](int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); };
  return {ch(r), ch(g), ch(b), ch(a)};
}

}  // namespace

// Reached by name through the lazy lookup only (RegisterUiBindings).
void BindUICustomTextGradient(script::LuaEnv& env) {
  script::BindClass<UICustomTextGradient>(env, "UICustomTextGradient")
      .Base<engine::Component>()
      .Method(
          "SetTopColor",
          [](UICustomTextGradient& g, int r, int gr, int b, int a) {
            g.SetTopColor(Bytes4(r, gr, b, a));
          },
          "Sets the gradient's top colour, each channel 0..255.")
      .Method(
          "SetBottomColor",
          [](UICustomTextGradient& g, int r, int gr, int b, int a) {
            g.SetBottomColor(Bytes4(r, gr, b, a));
          },
          "Sets the gradient's bottom colour, each channel 0..255.");
}

}  // namespace eh::ui
