/*
 * Routes the three drag overrides through one helper that treats an empty field as not consumed,
 * so a view with no functions set scrolls exactly like its base class.
 */
#include "ui/ControlExtensions.h"

namespace eh::ui {
namespace {

bool Consumed(const DragFunc& field, engine::ui::PointerEvent& e) {
  if (!field) return false;
  DragFunc f = field;  // the function may replace its own field
  return f(e);
}

}  // namespace

void ScrollRectEx::OnBeginDrag(engine::ui::PointerEvent& e) {
  if (!Consumed(OnBeginDragFunc, e)) ScrollView::OnBeginDrag(e);
}
void ScrollRectEx::OnEndDrag(engine::ui::PointerEvent& e) {
  if (!Consumed(OnEndDragFunc, e)) ScrollView::OnEndDrag(e);
}
void ScrollRectEx::OnDrag(engine::ui::PointerEvent& e) {
  if (!Consumed(OnDragFunc, e)) ScrollView::OnDrag(e);
}

}  // namespace eh::ui
