// The UI's controls: a button, a slider and a scroll view. Each sits on a UI element
// (it adds a UiRect if there is none) and is driven by the pointer events that reach it.
//
// Thread: frame loop only.
#pragma once

#include <memory>

#include <glm/glm.hpp>

#include "engine/Object.h"
#include "engine/ui/Listeners.h"
#include "engine/ui/PointerEvent.h"

namespace eh::engine::ui {

class UiRect;

// Clicks on a button (on its element's graphic, or a child's) invoke onClick while it is
// interactable.
class Button : public Component, public PointerClickTarget {
  EH_COMPONENT(Button)
 public:
  bool interactable = true;
  Listeners<> onClick;
  void OnPointerClick(PointerEvent& e) override;
};

// A value in [minValue, maxValue], set by pressing or dragging along the slider's
// rectangle (left to right), or by code. Whole-number sliders round to integers. Every
// change of the value raises onValueChanged once; setting the value it already has raises
// nothing. An optional handle element is placed at the value.
class Slider : public Component, public PointerDownTarget, public DragTarget {
  EH_COMPONENT(Slider)
 public:
  bool interactable = true;
  Listeners<float> onValueChanged;

  float MinValue() const { return min_; }
  float MaxValue() const { return max_; }
  // Bounds may come in any order; the value is clamped into them again (with the event
  // when that changes it).
  void SetRange(float minValue, float maxValue);
  bool WholeNumbers() const { return whole_; }
  void SetWholeNumbers(bool on);
  float Value() const { return value_; }
  void SetValue(float v) { Set(v, true); }
  // The same, without raising onValueChanged.
  void SetValueSilently(float v) { Set(v, false); }
  float NormalizedValue() const;
  void SetHandle(UiRect* handle);

  void Awake() override;
  void OnPointerDown(PointerEvent& e) override;
  void OnDrag(PointerEvent& e) override;

 protected:
  void Set(float v, bool notify);

 private:
  float Clamp(float v) const;
  void FromPointer(const PointerEvent& e);
  void PlaceHandle();
  float min_ = 0.f, max_ = 1.f, value_ = 0.f;
  bool whole_ = false;
  UiRect* rect_ = nullptr;
  std::weak_ptr<Component> handle_;
};

enum class ScrollMovement { Unrestricted, Elastic, Clamped };

// A view whose content element is moved by dragging inside the view's rectangle. Clamped
// keeps the content covering the view (or at its start when it is smaller); Elastic lets
// it go beyond by a shrinking amount while dragged, then springs back over `elasticity`
// seconds of frame time.
class ScrollView : public Component,
                   public BeginDragTarget,
                   public DragTarget,
                   public EndDragTarget {
  EH_COMPONENT(ScrollView)
 public:
  // The LayerKind of every scroll view: it clips its content when clipContent is set.
  static constexpr uint8_t kLayerKind = 4;
  ScrollView() { layerKind_ = kLayerKind; }

  bool horizontal = true;
  bool vertical = true;
  // The content draws, and takes pointer events, only inside the view (engine/ui/ClipArea.h).
  bool clipContent = true;
  ScrollMovement movement = ScrollMovement::Elastic;
  float elasticity = 0.1f;

  void SetContent(UiRect* content);
  UiRect* Content() const;
  bool Dragging() const { return dragging_; }

  void Awake() override;
  void OnBeginDrag(PointerEvent& e) override;
  void OnDrag(PointerEvent& e) override;
  void OnEndDrag(PointerEvent& e) override;
  void LateUpdate() override;

 private:
  // How far the content must move to cover the view again (0 when it does).
  glm::vec2 Overshoot(glm::vec2 contentPosition) const;
  bool PointerInView(const PointerEvent& e, glm::vec2& local) const;
  UiRect* rect_ = nullptr;
  std::weak_ptr<Component> content_;
  bool dragging_ = false;
  glm::vec2 pointerStart_{0.f}, contentStart_{0.f};
};

}  // namespace eh::engine::ui
