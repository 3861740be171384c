// Lua glue of the graphics: colours cross as four numbers 0..1.
#include <optional>

#include "engine/ui/Graphic.h"
#include "engine/ui/UiRect.h"
#include "script/lua/Bind.h"
#include "script/lua/LuaEnv.h"
#include "ui/lua/UiBinding.h"

namespace eh::ui {

using namespace engine::ui;

namespace {

// Lets scripts colour a graphic and reach its rectangle, with Image adding nothing beyond its
// Graphic base. A colour arrives as separate numbers and is packed here into one vector. Only a
// missing alpha becomes 1: (1, 0.5, 0) gives (1, 0.5, 0, 1), while an explicit 0 stays 0.
glm::vec4 Rgba(float r, float g, float b, std::optional<float> a) {
  return {r, g, b, a.value_or(1.f)};
}

}  // namespace

void BindGraphic(script::LuaEnv& env) {
  using engine::Component;
  using script::BindClass;
  BindClass<Graphic>(env, "Graphic")
      .Base<Component>()
      .Method(
          "SetColor",
          [](Graphic& g, float r, float gr, float b, std::optional<float> a) {
            // Channels are passed on as given; this glue does not clamp them to 0..1.
            g.SetColor(Rgba(r, gr, b, a));
          },
          "Sets the colour, each channel 0..1 (alpha 1 when left out).")
      .Field("RaycastTarget", &Graphic::raycastTarget, "Whether the graphic takes pointer events.")
      .Property(
          "Rect", [](const Graphic& g) { return &g.Rect(); }, "The graphic's rectangle.");
}

void BindImage(script::LuaEnv& env) {
  using script::BindClass;
  BindClass<Image>(env, "Image").Base<Graphic>();
}

}  // namespace eh::ui
