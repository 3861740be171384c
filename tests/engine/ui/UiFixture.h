// An engine with a small screen and helpers that build UI trees for the UI tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/ui/Camera.h"
#include "engine/ui/Graphic.h"
#include "engine/ui/UiRect.h"
#include "engine/ui/UiSurface.h"
#include "engine/ui/UiSystem.h"

namespace eh::testing {

class UiTest : public ::testing::Test {
 protected:
  using UiRect = engine::ui::UiRect;
  using UiSurface = engine::ui::UiSurface;

  void SetUp() override {
    log_ = engine::LogCapture::Start();
    engine_ = std::make_unique<engine::Engine>(Config());
    Ui().SetScreenSize({200.f, 100.f});
  }
  void TearDown() override {
    engine_.reset();
    log_.reset();
  }
  virtual engine::EngineConfig Config() { return {}; }

  engine::ui::UiSystem& Ui() { return engine_->Service<engine::ui::UiSystem>(); }

  UiSurface& Surface(const std::string& name = "Surface") {
    return engine_->CreateSceneObject(name).AddComponent<UiSurface>();
  }
  // A child element at (x, y) (its lower-left corner in the parent, anchored there) of size w x h.
  UiRect& Child(UiRect& parent, const std::string& name, float x, float y, float w, float h) {
    auto& r = engine_->CreateSceneObject(name).AddComponent<UiRect>();
    r.SetParent(&parent);
    r.anchorMin = r.anchorMax = {0.f, 0.f};
    r.pivot = {0.f, 0.f};
    r.anchoredPosition = {x, y};
    r.sizeDelta = {w, h};
    return r;
  }
  template <class G = engine::ui::Image>
  G& Box(UiRect& parent, const std::string& name, float x, float y, float w, float h) {
    return Child(parent, name, x, y, w, h).Owner().template AddComponent<G>();
  }
  void Frames(int n, double dt = 1.0 / 60) {
    for (int i = 0; i < n; ++i) engine_->Step(dt);
  }

  std::shared_ptr<engine::LogCapture> log_;
  std::unique_ptr<engine::Engine> engine_;
};

}  // namespace eh::testing
