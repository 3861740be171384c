// Lua glue of the extended controls.
#include "script/lua/Bind.h"
#include "script/lua/LuaEnv.h"
#include "ui/ControlExtensions.h"
#include "ui/lua/UiBinding.h"

namespace eh::ui {

using namespace engine::ui;

// Exposes the two extended controls to scripts, each declared on top of the plain control it
// extends. The scroll view gains three assignable drag functions, one for each stage of a drag,
// while the slider gains one value property with its own setter.
void BindScrollRectEx(script::LuaEnv& env) {
  using script::BindClass;
  BindClass<ScrollRectEx>(env, "ScrollRectEx")
      .Base<ScrollView>()
      .Field("OnBeginDragFunc", &ScrollRectEx::OnBeginDragFunc,
             "Called with the pointer event when a drag of the view starts.")
      .Field("OnDragFunc", &ScrollRectEx::OnDragFunc,
             "Called with the pointer event as the view is dragged.")
      .Field("OnEndDragFunc", &ScrollRectEx::OnEndDragFunc,
             "Called with the pointer event when the drag of the view ends.");
}

void BindSliderEx(script::LuaEnv& env) {
  using script::BindClass;
  // Assigning immediateValue runs SetImmediateValue, whereas the base's Value goes through
  // Slider::SetValue.
  BindClass<SliderEx>(env, "SliderEx")
      .Base<Slider>()
      .Property("immediateValue", &SliderEx::immediateValue, &SliderEx::SetImmediateValue,
                "The value, set without calling the value-changed functions.");
}

}  // namespace eh::ui
