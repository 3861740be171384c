// Lua glue of the text graphic.
#include <stdexcept>
#include <string>

#include "engine/ui/Text.h"
#include "script/lua/Bind.h"
#include "script/lua/LuaEnv.h"
#include "ui/lua/UiBinding.h"

namespace eh::ui {

using namespace engine::ui;

// Exposes Text to scripts as a class built on Graphic. Most entries go straight to Text's own
// getters and setters; alignment crosses as a plain integer and is converted on the way in and
// out.
void BindText(script::LuaEnv& env) {
  using script::BindClass;
  BindClass<Text>(env, "Text")
      .Base<Graphic>()
      .Property(
          "Text", &Text::GetText, [](Text& t, std::string s) { t.SetText(std::move(s)); },
          "The text shown.")
      .Property("FontSize", &Text::FontSize, &Text::SetFontSize, "The font size in pixels.")
      .Property(
          "Alignment", [](const Text& t) { return static_cast<int>(t.Alignment()); },
          [](Text& t, int a) {
            // The cast below would take any integer, so the range is checked first: 0 and 8 pass,
            // while -1 or 9 throws and leaves the alignment as it was.
            if (a < 0 || a > 8)
              throw std::invalid_argument("Text.Alignment: 0 (upper left) to 8 (lower right)");
            t.SetAlignment(static_cast<TextAnchor>(a));
          },
          "Where the text sits: 0 upper left to 8 lower right.")
      .Method("SetWrap", &Text::SetWrap, "Whether lines wrap at the rectangle's width.")
      .Method("SetLineSpacing", &Text::SetLineSpacing,
              "Sets the line spacing (1 is the font's own).");
}

}  // namespace eh::ui
