/*
 * Keeps the list of surfaces, puts their graphics in drawing order and turns pointer input into
 * calls on receivers. Drawing and hit testing share one order: Collect lists graphics from the
 * bottom up, and Raycast goes through that list backwards. A pointer has one PointerEvent from
 * down to release, held in pointers_ under its id. The objects pressed and dragged are chosen at
 * the down and kept as shared handles, while the object under the pointer is looked up again at
 * release. Handlers may destroy objects, so IsAlive is checked again between deliveries.
 */
#include "engine/ui/UiSystem.h"

#include <algorithm>

#include "engine/Input.h"

#include "engine/ui/ClipArea.h"
#include "engine/ui/Controls.h"
#include "engine/ui/Graphic.h"
#include "engine/ui/UiRect.h"
#include "engine/ui/UiSurface.h"

namespace eh::engine::ui {
namespace {

// shared_from_this needs an object that a shared_ptr already owns; null stays null.
std::shared_ptr<SceneObject> Handle(SceneObject* o) {
  return o ? o->shared_from_this() : nullptr;
}

}  // namespace

UiSystem::UiSystem(Engine& engine)
    : engine_(engine),
      screen_(static_cast<float>(engine.Config().screenWidth),
              static_cast<float>(engine.Config().screenHeight)) {
  // Input is made first when it is not there yet, so it outlives this service.
  input_ = &engine.Service<Input>();
  touchListener_ = input_->AddTouchListener([this](const InputEvent& e) {
    switch (e.kind) {
      case InputEvent::Kind::Down:
        PointerDown(e.id, e.position);
        break;
      case InputEvent::Kind::Move:
        PointerMove(e.id, e.position);
        break;
      case InputEvent::Kind::Up:
        PointerUp(e.id, e.position);
        break;
      case InputEvent::Kind::Cancel:
        PointerCancel(e.id);
        break;
      default:
        break;
    }
  });
}

UiSystem::~UiSystem() {
  // The listener captures this, so it must be gone before the object is.
  input_->RemoveTouchListener(touchListener_);
}

uint64_t UiSystem::AddSurface(UiSurface& s) {
  surfaces_.push_back(&s);
  // The number rises with each surface added, which is what lets Surfaces put the later one on top
  // when sort orders are equal.
  return nextOrder_++;
}

void UiSystem::RemoveSurface(UiSurface& s) {
  std::erase(surfaces_, &s);
}

std::vector<UiSurface*> UiSystem::Surfaces() const {
  std::vector<UiSurface*> out;
  for (UiSurface* s : surfaces_)
    if (s->IsActiveAndEnabled()) out.push_back(s);
  std::stable_sort(out.begin(), out.end(), [](const UiSurface* a, const UiSurface* b) {
    return a->sortOrder != b->sortOrder ? a->sortOrder < b->sortOrder : a->Order() < b->Order();
  });
  return out;
}

SceneObject* UiSystem::ParentObject(const SceneObject& o) {
  auto* r = o.GetComponent<UiRect>();
  return r && r->Parent() ? &r->Parent()->Owner() : nullptr;
}

// Depth first with a parent before its children, so children lie above their parent and later
// siblings above earlier ones. A dead or inactive object ends the walk for its whole subtree.
void UiSystem::Collect(const UiRect& rect, const DrawItem& clip, std::vector<DrawItem>& out) const {
  const SceneObject& o = rect.Owner();
  if (!rect.IsAlive() || !o.IsActive()) return;
  bool clips = false;
  bool drawn = false;
  for (auto& c : o.Components()) {
    const uint8_t kind = c->LayerKind();
    if (kind == Graphic::kLayerKind && !drawn && c->IsActiveAndEnabled()) {
      // Only the first enabled graphic of an object is listed. It carries the clip from above, so
      // a clip area on the same object limits the children but not this graphic.
      out.push_back({static_cast<Graphic*>(c.get()), clip.clipped, clip.clip});
      drawn = true;
    } else if ((kind == ClipArea::kLayerKind || (kind == ScrollView::kLayerKind &&
                                                 static_cast<ScrollView*>(c.get())->clipContent)) &&
               c->IsActiveAndEnabled()) {
      clips = true;
    }
  }
  if (rect.Children().empty()) return;
  if (!clips) {
    for (UiRect* child : rect.Children()) Collect(*child, clip, out);
    return;
  }
  // Below a clip area: its rectangle, within any clip area above it.
  DrawItem inner;
  inner.clipped = true;
  inner.clip = rect.SurfaceArea();
  if (clip.clipped) {
    const glm::vec2 lo = glm::max(inner.clip.min, clip.clip.min);
    const glm::vec2 hi = glm::min(inner.clip.max(), clip.clip.max());
    // Areas that do not meet would give a negative size: 0 to 100 within 150 to 200 gives lo 150
    // and hi 100, and the -50 becomes 0.
    inner.clip = {lo, glm::max(hi - lo, glm::vec2(0.f))};
  }
  for (UiRect* child : rect.Children()) Collect(*child, inner, out);
}

void UiSystem::CollectGraphics(const UiSurface& surface, std::vector<DrawItem>& out) const {
  // Cleared here so that callers can pass the same vector again for each surface, as Raycast does
  // with scratch_.
  out.clear();
  Collect(surface.Rect(), DrawItem{}, out);
}

std::optional<UiHit> UiSystem::Raycast(glm::vec2 screen) {
  auto surfaces = Surfaces();
  // From the top surface down, and within it from the last drawn graphic back, so the first one to
  // pass every test is the one seen on top. A surface without a hit lets the search go on to those
  // below it.
  for (auto it = surfaces.rbegin(); it != surfaces.rend(); ++it) {
    UiSurface* s = *it;
    glm::vec2 local;
    if (!s->ScreenToSurface(screen, local)) continue;
    CollectGraphics(*s, scratch_);
    for (auto g = scratch_.rbegin(); g != scratch_.rend(); ++g) {
      Graphic* gr = g->graphic;
      if (!gr->raycastTarget) continue;
      if (g->clipped && !g->clip.Contains(local)) continue;  // clipped away: not there
      // Each graphic is tested against its own rectangle, so a child reaching outside its parent
      // can still be hit there unless a clip area cuts it off.
      if (!gr->Rect().SurfaceArea().Contains(local)) continue;
      if (!gr->IsRaycastLocationValid(screen, s->EventCamera())) continue;
      return UiHit{gr, s};
    }
  }
  return std::nullopt;
}

std::shared_ptr<PointerEvent> UiSystem::Pointer(int pointerId) const {
  auto it = pointers_.find(pointerId);
  return it == pointers_.end() ? nullptr : it->second;
}

void UiSystem::PointerDown(int pointerId, glm::vec2 position, int button) {
  if (pointers_.count(pointerId)) PointerUp(pointerId, position);  // a lost up: finish it first
  auto e = std::make_shared<PointerEvent>();
  e->pointerId = pointerId;
  e->button = button;
  e->position = e->pressPosition = position;
  e->eligibleForClick = true;
  const auto hit = Raycast(position);
  SceneObject* over = hit ? &hit->graphic->Owner() : nullptr;
  e->hitGraphic = hit ? hit->graphic : nullptr;
  e->pointerEnter = Handle(over);
  e->rawPointerPress = Handle(over);
  e->pressEventCamera = e->enterEventCamera = hit ? hit->surface->EventCamera() : nullptr;
  // Stored before any handler runs, so a handler can already find the event through Pointer.
  pointers_[pointerId] = e;

  auto [down, downObject] = FindReceiver<PointerDownTarget>(over);
  SceneObject* press = downObject;
  // An object that takes clicks but not downs still counts as pressed, otherwise Release could not
  // match a click to it.
  if (!press) press = FindReceiver<PointerClickTarget>(over).second;
  e->pointerPress = Handle(press);
  e->pointerDrag = Handle(FindReceiver<DragTarget>(over).second);
  auto& last = lastClicks_[pointerId];
  // Holds the clicks before this press; Release adds one. A second press on the same object within
  // multiClickTime of the first click starts at 1 and becomes 2, any other press starts at 0. A
  // destroyed object's weak handle locks to null, so it cannot match a new one at the same
  // address.
  e->clickCount =
      (press && last.object.lock().get() == press && engine_.Time() - last.time < multiClickTime)
          ? last.count
          : 0;
  if (down) Deliver([&] { down->OnPointerDown(*e); });
}

void UiSystem::PointerMove(int pointerId, glm::vec2 position) {
  auto e = Pointer(pointerId);
  if (!e) return;
  // Taken before position is overwritten, since it is measured from the previous event.
  e->delta = position - e->position;
  e->position = position;
  SceneObject* dragObject = e->pointerDrag.get();
  if (!dragObject || !dragObject->IsAlive()) return;
  // The distance is from the press point, so many small moves add up to a drag. Once begun, the
  // drag lasts until release even if the pointer returns, and it can no longer end in a click. The
  // move that starts it also delivers the first OnDrag.
  if (!e->dragging && glm::length(position - e->pressPosition) >= dragThreshold) {
    e->dragging = true;
    e->eligibleForClick = false;
    if (auto* t = ReceiverOn<BeginDragTarget>(*dragObject)) Deliver([&] { t->OnBeginDrag(*e); });
    // A press elsewhere than on the dragged object is over: it gets its up now.
    if (e->pointerPress && e->pointerPress.get() != dragObject) {
      // Moving the handle out leaves pointerPress null, so Release sends neither a second up nor a
      // click.
      auto pressed = std::move(e->pointerPress);
      if (auto* up = ReceiverOn<PointerUpTarget>(*pressed)) Deliver([&] { up->OnPointerUp(*e); });
    }
  }
  if (e->dragging && dragObject->IsAlive())
    if (auto* t = ReceiverOn<DragTarget>(*dragObject)) Deliver([&] { t->OnDrag(*e); });
}

void UiSystem::PointerUp(int pointerId, glm::vec2 position) {
  Release(pointerId, position, false);
}

void UiSystem::PointerCancel(int pointerId) {
  // A cancel brings no position of its own; with the last known one, delta comes out as zero.
  if (auto e = Pointer(pointerId)) Release(pointerId, e->position, true);
}

void UiSystem::Release(int pointerId, glm::vec2 position, bool canceled) {
  auto e = Pointer(pointerId);
  if (!e) return;
  // Removed before any handler runs, so a handler that presses the same id again starts a new
  // event instead of re-entering this release. The local handle keeps this one alive.
  pointers_.erase(pointerId);
  e->delta = position - e->position;
  e->position = position;
  const auto hit = Raycast(position);
  SceneObject* over = hit ? &hit->graphic->Owner() : nullptr;
  e->hitGraphic = hit ? hit->graphic : nullptr;
  e->pointerEnter = Handle(over);
  e->enterEventCamera = hit ? hit->surface->EventCamera() : nullptr;
  if (canceled) e->eligibleForClick = false;

  if (auto pressed = e->pointerPress; pressed && pressed->IsAlive()) {
    if (auto* up = ReceiverOn<PointerUpTarget>(*pressed)) Deliver([&] { up->OnPointerUp(*e); });
    auto [click, clickObject] = FindReceiver<PointerClickTarget>(over);
    // A click needs the release to lead to the same object that took the press; sliding off it
    // gives only the up.
    if (click && clickObject == pressed.get() && e->eligibleForClick) {
      auto& last = lastClicks_[pointerId];
      e->clickCount += 1;
      e->clickTime = engine_.Time();
      // Recorded before delivery, so a press made from inside the click handler already sees the
      // new count.
      last = {e->clickTime, pressed, e->clickCount};
      Deliver([&] { click->OnPointerClick(*e); });
    }
  }
  if (e->dragging) {
    // A canceled drag is not dropped on anything, but the dragged object still gets its end so it
    // can leave its drag state. In a normal release the drop comes before the end of the drag.
    if (!canceled)
      if (auto [drop, dropObject] = FindReceiver<DropTarget>(over); drop)
        Deliver([&] { drop->OnDrop(*e); });
    if (auto dragged = e->pointerDrag; dragged && dragged->IsAlive())
      if (auto* t = ReceiverOn<EndDragTarget>(*dragged)) Deliver([&] { t->OnEndDrag(*e); });
  }
  e->dragging = false;
  // A receiver may keep the event; clearing these stops it from holding on to the pressed and
  // dragged objects.
  e->pointerPress.reset();
  e->pointerDrag.reset();
}

}  // namespace eh::engine::ui
