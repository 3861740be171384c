// A real desktop window (SDL2) that shows the frames a run renders and takes the mouse
// and the keyboard as a phone's finger and keys:
// - the left button is touch 0 of engine::Input (down, moves while held, up), so scripts
//   read it as a touch and the UI gets it as pointer 0, as it gets every touch;
// - the right and middle buttons reach the UI only, as pointers 1 and 2 (button numbers
//   alike); motion while one is held moves that pointer;
// - keys go to engine::Input under SDL's names ("Space", "A", "Left Shift"), held as long
//   as they are down; Escape (and a back key) is the phone's back key.
// Input queued here applies in the next frame, as events of a file do.
//
//   DesktopWindow window("emberhost", 540, 960);
//   while (window.PumpEvents(ui, input)) { engine.Step(dt); render; window.Present(image); }
//
// Under Xvfb it needs DISPLAY; without any display SDL's "offscreen" driver (set
// SDL_VIDEODRIVER=offscreen) still opens one.
//
// Thread: the frame loop (the thread that made it) only.
#pragma once

#include <memory>
#include <string>

#include "engine/ui/UiTypes.h"

namespace eh::engine {
class Input;
}
namespace eh::engine::ui {
class UiSystem;
}

namespace eh::platform {

class DesktopWindow {
 public:
  // Throws std::runtime_error with SDL's reason when no window can be opened, or naming
  // SDL's library when it cannot be loaded (it is loaded with the first window).
  DesktopWindow(const std::string& title, int width, int height);
  ~DesktopWindow();
  DesktopWindow(const DesktopWindow&) = delete;
  DesktopWindow& operator=(const DesktopWindow&) = delete;

  // Delivers the pending mouse and key input (to input, and to ui for the buttons that
  // are no finger); false once the window was closed.
  bool PumpEvents(engine::ui::UiSystem& ui, engine::Input& input);
  // The touch id the left button drives.
  static constexpr int kLeftButtonTouch = 0;
  // Shows a frame (scaled to the window if the sizes differ).
  void Present(const engine::ui::PixelImage& frame);
  // The window's id, for tests that post input to it.
  uint32_t Id() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace eh::platform
