/*
 * Turns pointer events into clicks, slider values and scroll positions. Awake finds or adds the
 * UiRect that the slider and scroll view measure against, so it must run before their pointer
 * events; pointer positions are first mapped into that rectangle's surface coordinates. Slider
 * changes all go through Set, which clamps, moves the handle and then notifies. A scroll drag
 * notes its start in OnBeginDrag and places the content relative to it in OnDrag; after OnEndDrag,
 * LateUpdate eases away what elastic overshoot is left.
 */
#include "engine/ui/Controls.h"

#include <algorithm>
#include <cmath>

#include "engine/Engine.h"
#include "engine/ui/UiRect.h"
#include "engine/ui/UiSurface.h"

namespace eh::engine::ui {
namespace {

UiRect& RectOf(Component& c) {
  auto* r = c.Owner().GetComponent<UiRect>();
  return r ? *r : c.Owner().AddComponent<UiRect>();
}

// A screen point in the surface coordinates of the rect's tree.
bool ToSurface(const UiRect& rect, glm::vec2 screen, glm::vec2& out) {
  UiSurface* s = rect.Surface();
  return s && s->ScreenToSurface(screen, out);
}

// Beyond the bounds by `over`, the content follows less and less (never past the view's
// own size).
float RubberBand(float over, float viewSize) {
  if (viewSize <= 0.f) return 0.f;
  // For a view of 100 units, an excess of 100 gives (1 - 1 / 1.55) * 100, about 35 units, and
  // larger excesses approach 100.
  return (1.f - 1.f / (std::abs(over) * 0.55f / viewSize + 1.f)) * viewSize *
         (over < 0.f ? -1.f : 1.f);
}

}  // namespace

// ---------------------------------------------------------------- Button

void Button::OnPointerClick(PointerEvent& e) {
  if (!interactable || e.button != 0) return;
  onClick.Invoke();
}

// ---------------------------------------------------------------- Slider

void Slider::Awake() {
  rect_ = &RectOf(*this);
}

float Slider::Clamp(float v) const {
  // NaN would pass through the clamp and never equal the stored value, so each Set would count as
  // a change.
  if (std::isnan(v)) v = min_;
  v = std::clamp(v, min_, max_);
  if (whole_) v = std::round(v);
  return v;
}

void Slider::Set(float v, bool notify) {
  const float c = Clamp(v);
  // Compared after clamping and rounding, so a drag that stays past one end raises no further
  // events.
  if (c == value_) return;
  value_ = c;
  PlaceHandle();
  if (notify) onValueChanged.Invoke(value_);
}

void Slider::SetRange(float minValue, float maxValue) {
  min_ = std::min(minValue, maxValue);
  max_ = std::max(minValue, maxValue);
  Set(value_, true);
}

void Slider::SetWholeNumbers(bool on) {
  whole_ = on;
  Set(value_, true);
}

float Slider::NormalizedValue() const {
  // An empty range counts as 0 instead of dividing by zero.
  return max_ == min_ ? 0.f : (value_ - min_) / (max_ - min_);
}

void Slider::SetHandle(UiRect* handle) {
  // Held weakly: the slider does not keep the handle alive, and PlaceHandle skips one that is gone
  // or destroyed.
  handle_ = handle ? handle->weak_from_this() : std::weak_ptr<Component>();
  PlaceHandle();
}

void Slider::PlaceHandle() {
  auto h = handle_.lock();
  if (!h || !h->IsAlive()) return;
  auto* r = static_cast<UiRect*>(h.get());
  const float t = NormalizedValue();
  // Both x anchors meet at the value's fraction of the parent's width; the y anchors stay as they
  // were set.
  r->anchorMin.x = r->anchorMax.x = t;
}

void Slider::FromPointer(const PointerEvent& e) {
  glm::vec2 p;
  if (!interactable || !ToSurface(*rect_, e.position, p)) return;
  const UiRectArea a = rect_->SurfaceArea();
  if (a.size.x <= 0.f) return;
  // On a rectangle starting at x = 100 and 200 wide, a pointer at 150 gives 0.25, which is 2.5 in
  // a range of 0 to 10. Pointers beyond either side give that end's value.
  const float t = std::clamp((p.x - a.min.x) / a.size.x, 0.f, 1.f);
  SetValue(min_ + (max_ - min_) * t);
}

void Slider::OnPointerDown(PointerEvent& e) {
  FromPointer(e);
}
void Slider::OnDrag(PointerEvent& e) {
  FromPointer(e);
}

// ---------------------------------------------------------------- ScrollView

void ScrollView::Awake() {
  rect_ = &RectOf(*this);
}

void ScrollView::SetContent(UiRect* content) {
  content_ = content ? content->weak_from_this() : std::weak_ptr<Component>();
}

UiRect* ScrollView::Content() const {
  auto c = content_.lock();
  return c && c->IsAlive() ? static_cast<UiRect*>(c.get()) : nullptr;
}

bool ScrollView::PointerInView(const PointerEvent& e, glm::vec2& local) const {
  return ToSurface(*rect_, e.position, local);
}

glm::vec2 ScrollView::Overshoot(glm::vec2 contentPosition) const {
  UiRect* content = Content();
  if (!content) return {0.f, 0.f};
  const UiRectArea view = rect_->SurfaceArea();
  // SurfaceArea measures the element where it currently stands, so the candidate position is put
  // on the content itself for the measurement and the old one restored straight after.
  const glm::vec2 saved = content->anchoredPosition;
  content->anchoredPosition = contentPosition;
  const UiRectArea c = content->SurfaceArea();
  content->anchoredPosition = saved;
  glm::vec2 out{0.f, 0.f};
  for (int axis = 0; axis < 2; ++axis) {
    const float vMin = view.min[axis], vMax = view.max()[axis];
    const float cMin = c.min[axis], cMax = c.max()[axis];
    if (c.size[axis] <= view.size[axis]) {
      // Smaller content rests at the view's start: the top for y, the left for x.
      out[axis] = axis == 1 ? vMax - cMax : vMin - cMin;
    } else if (cMin > vMin) {
      // A view from 0 to 100 with content from 20 to 220 gives -20: the content has to move back
      // by 20 to close the gap.
      out[axis] = vMin - cMin;
    } else if (cMax < vMax) {
      out[axis] = vMax - cMax;
    }
  }
  return out;
}

void ScrollView::OnBeginDrag(PointerEvent& e) {
  if (e.button != 0 || !Content()) return;
  // From where the pointer went down, so the content keeps up with it from the start
  // rather than lagging by the drag threshold.
  PointerEvent start = e;
  start.position = e.pressPosition;
  glm::vec2 p;
  if (!PointerInView(start, p)) return;
  dragging_ = true;
  pointerStart_ = p;
  contentStart_ = Content()->anchoredPosition;
}

void ScrollView::OnDrag(PointerEvent& e) {
  UiRect* content = Content();
  glm::vec2 p;
  if (!dragging_ || !content || !PointerInView(e, p)) return;
  // Worked out from the drag's start, not from the last position, so limits applied on earlier
  // events do not add up and the content meets the pointer again once it is back in range.
  glm::vec2 pos = contentStart_ + (p - pointerStart_);
  if (!horizontal) pos.x = content->anchoredPosition.x;
  if (!vertical) pos.y = content->anchoredPosition.y;
  if (movement != ScrollMovement::Unrestricted) {
    const glm::vec2 over = Overshoot(pos);
    const UiRectArea view = rect_->SurfaceArea();
    for (int axis = 0; axis < 2; ++axis) {
      if (over[axis] == 0.f) continue;
      if (movement == ScrollMovement::Clamped)
        pos[axis] += over[axis];
      else
        pos[axis] += over[axis] + RubberBand(-over[axis], view.size[axis]);
    }
  }
  content->anchoredPosition = pos;
}

void ScrollView::OnEndDrag(PointerEvent& e) {
  // Only button 0 starts a drag, so releasing another button must not end it.
  if (e.button != 0) return;
  dragging_ = false;
}

void ScrollView::LateUpdate() {
  UiRect* content = Content();
  if (!content || dragging_ || movement != ScrollMovement::Elastic) return;
  const glm::vec2 over = Overshoot(content->anchoredPosition);
  if (over == glm::vec2(0.f)) return;
  const double dt = Owner().GetEngine().DeltaTime();
  // The share of the overshoot left after this frame. Exponential decay makes the result
  // independent of how the time is split into frames: after elasticity seconds, e^-4 or about 2%
  // remains. With elasticity at 0 or below, the content returns in one frame.
  const float keep =
      elasticity > 0.f ? static_cast<float>(std::exp(-dt / (elasticity / 4.0))) : 0.f;
  glm::vec2 step = over * (1.f - keep);
  for (int axis = 0; axis < 2; ++axis)
    if (std::abs(over[axis] - step[axis]) < 0.5f) step[axis] = over[axis];  // close enough: snap
  content->anchoredPosition += step;
}

}  // namespace eh::engine::ui
