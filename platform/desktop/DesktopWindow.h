// A real desktop window (SDL2) that shows the frames a run renders and turns the mouse
// into pointer events of the engine's UI: the left, right and middle buttons are pointers
// 0, 1 and 2 (button numbers alike), motion while a button is held moves that pointer.
//
//   DesktopWindow window("emberhost", 540, 960);
//   while (window.PumpEvents(ui)) { engine.Step(dt); render; window.Present(image); }
//
// Under Xvfb it needs DISPLAY; without any display SDL's "offscreen" driver (set
// SDL_VIDEODRIVER=offscreen) still opens one.
//
// Thread: the frame loop (the thread that made it) only.
#pragma once

#include <memory>
#include <string>

#include "engine/ui/UiTypes.h"

namespace eh::engine::ui {
class UiSystem;
}

namespace eh::platform {

class DesktopWindow {
 public:
  // Throws std::runtime_error with SDL's reason when no window can be opened.
  DesktopWindow(const std::string& title, int width, int height);
  ~DesktopWindow();
  DesktopWindow(const DesktopWindow&) = delete;
  DesktopWindow& operator=(const DesktopWindow&) = delete;

  // Delivers the pending mouse input to ui; false once the window was closed.
  bool PumpEvents(engine::ui::UiSystem& ui);
  // Shows a frame (scaled to the window if the sizes differ).
  void Present(const engine::ui::PixelImage& frame);
  // The window's id, for tests that post input to it.
  uint32_t Id() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace eh::platform
