// The scroll view and slider as the scripts extend them.
//
// ScrollRectEx: each of begin drag, drag and end drag first goes to its function field,
// if set; when that answers true the event is consumed and the scroll view does not see
// it, otherwise the scroll view handles it as usual. The three are independent.
//
// SliderEx: `immediateValue` reads the value, and sets it (clamped and stepped as usual)
// without raising the value-changed event.
//
// Thread: frame loop only.
#pragma once

#include <functional>

#include "engine/ui/Controls.h"

namespace eh::ui {

using DragFunc = std::function<bool(engine::ui::PointerEvent&)>;

class ScrollRectEx : public engine::ui::ScrollView {
  EH_COMPONENT(ScrollRectEx)
 public:
  DragFunc OnBeginDragFunc;
  DragFunc OnDragFunc;
  DragFunc OnEndDragFunc;

  void OnBeginDrag(engine::ui::PointerEvent& e) override;
  void OnEndDrag(engine::ui::PointerEvent& e) override;
  void OnDrag(engine::ui::PointerEvent& e) override;
};

class SliderEx : public engine::ui::Slider {
  EH_COMPONENT(SliderEx)
 public:
  float immediateValue() const { return Value(); }
  void SetImmediateValue(float v) { SetValueSilently(v); }
};

}  // namespace eh::ui
