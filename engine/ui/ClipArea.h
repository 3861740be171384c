// Clips what lies below it in the UI tree to its rectangle: the graphics of its
// descendants draw only inside it and take pointer events only inside it. Nested clip
// areas intersect. A scroll view clips its content the same way unless told not to
// (ScrollView::clipContent).
//
//   UiRect& list = ...;
//   list.Owner().AddComponent<ClipArea>();   // rows scrolled out of the list disappear
//
// The clipped region is the rectangle in its surface's space; on screen it is that
// rectangle's bounds (exact for surfaces that are not rotated).
//
// Thread: frame loop only.
#pragma once

#include <cstdint>

#include "engine/Object.h"

namespace eh::engine::ui {

class ClipArea : public Component {
  EH_COMPONENT(ClipArea)
 public:
  // The LayerKind of every clip area (the walk over the UI tree finds them by it).
  static constexpr uint8_t kLayerKind = 3;
  ClipArea() { layerKind_ = kLayerKind; }
};

}  // namespace eh::engine::ui
