// Lua glue of the controls: buttons, sliders, scroll views and the clip area they use.
#include <functional>
#include <stdexcept>

#include "engine/ui/ClipArea.h"
#include "engine/ui/Controls.h"
#include "engine/ui/UiRect.h"
#include "script/lua/Bind.h"
#include "script/lua/LuaEnv.h"
#include "ui/lua/UiBinding.h"

namespace eh::ui {

using namespace engine::ui;

// Gives scripts the button, slider, clip area and scroll view, all based on Component. Plain
// switches are bound straight to the C++ members, while values that need work on assignment go
// through setters or small lambdas. Script functions arrive as std::function values and are moved
// into the control's own listener list, so the control holds them from then on.
void BindButton(script::LuaEnv& env) {
  using engine::Component;
  using script::BindClass;
  BindClass<Button>(env, "Button")
      .Base<Component>()
      .Field("Interactable", &Button::interactable, "Whether the button takes clicks.")
      .Method(
          "AddOnClick",
          [](Button& b, std::function<void()> f) { b.onClick.AddListener(std::move(f)); },
          "Adds a function called on each click.")
      .Method(
          "RemoveAllOnClick", [](Button& b) { b.onClick.RemoveAllListeners(); },
          "Removes every click function.");
}

// MinValue and MaxValue have no setter here; a script changes both ends together through SetRange.
void BindSlider(script::LuaEnv& env) {
  using engine::Component;
  using script::BindClass;
  BindClass<Slider>(env, "Slider")
      .Base<Component>()
      .Property("Value", &Slider::Value, &Slider::SetValue, "The value, kept within the range.")
      .Property("MinValue", &Slider::MinValue, "The lowest value.")
      .Property("MaxValue", &Slider::MaxValue, "The highest value.")
      .Method("SetRange", &Slider::SetRange, "Sets the lowest and highest value.")
      .Property("WholeNumbers", &Slider::WholeNumbers, &Slider::SetWholeNumbers,
                "Whether the value snaps to whole numbers.")
      .Field("Interactable", &Slider::interactable, "Whether the slider takes drags.")
      .Method("SetHandle", &Slider::SetHandle, "Sets the rectangle moved as the handle.")
      .Method(
          "AddOnValueChanged",
          [](Slider& s, std::function<void(float)> f) {
            // Each call adds another listener and replaces none, and no call to remove one is
            // bound for the slider. A script that runs its set-up twice therefore adds its
            // function twice.
            s.onValueChanged.AddListener(std::move(f));
          },
          "Adds a function called with each new value.");
}

// Has no members of its own for scripts, just the type and its Component base.
void BindClipArea(script::LuaEnv& env) {
  using engine::Component;
  using script::BindClass;
  BindClass<ClipArea>(env, "ClipArea").Base<Component>();
}

// Movement crosses as a plain integer in both directions, so a script can save the number it reads
// and assign it back later.
void BindScrollView(script::LuaEnv& env) {
  using engine::Component;
  using script::BindClass;
  BindClass<ScrollView>(env, "ScrollView")
      .Base<Component>()
      .Property("Content", &ScrollView::Content, &ScrollView::SetContent,
                "The rectangle that scrolls.")
      .Field("Horizontal", &ScrollView::horizontal, "Whether the content scrolls sideways.")
      .Field("Vertical", &ScrollView::vertical, "Whether the content scrolls up and down.")
      .Field("ClipContent", &ScrollView::clipContent,
             "Whether the content draws and takes pointers only inside the view (default true).")
      .Property(
          "Movement", [](const ScrollView& s) { return static_cast<int>(s.movement); },
          [](ScrollView& s, int m) {
            // Must run before the cast, which does no range check of its own. Assigning 3 or -1
            // throws and leaves the old movement in place, while 2 passes and becomes clamped.
            if (m < 0 || m > 2)
              throw std::invalid_argument(
                  "ScrollView.Movement: 0 unrestricted, 1 elastic, 2 clamped");
            // Relies on ScrollMovement keeping the numeric order 0, 1, 2 given in the messages;
            // reordering the enum would change what existing scripts select.
            s.movement = static_cast<ScrollMovement>(m);
          },
          "Past the edges: 0 unrestricted, 1 elastic, 2 clamped.")
      .Field("Elasticity", &ScrollView::elasticity,
             "How fast elastic content springs back, in seconds.");
}

}  // namespace eh::ui
