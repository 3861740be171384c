#include "platform/desktop/DesktopWindow.h"

#include <SDL.h>

#include <stdexcept>

#include "engine/DynamicLibrary.h"
#include "engine/Input.h"
#include "engine/ui/UiSystem.h"

namespace eh::platform {
namespace {

// SDL is loaded with the first window: most runs (headless, scripts, tests) open none.
// clang-format off
#define EH_SDL_FUNCTIONS(X) \
  X(SDL_InitSubSystem) \
  X(SDL_QuitSubSystem) \
  X(SDL_GetError) \
  X(SDL_CreateWindow) \
  X(SDL_DestroyWindow) \
  X(SDL_GetWindowID) \
  X(SDL_GetWindowSurface) \
  X(SDL_UpdateWindowSurface) \
  X(SDL_LockSurface) \
  X(SDL_UnlockSurface) \
  X(SDL_ConvertPixels) \
  X(SDL_CreateRGBSurfaceWithFormatFrom) \
  X(SDL_SetSurfaceBlendMode) \
  X(SDL_UpperBlitScaled) \
  X(SDL_FreeSurface) \
  X(SDL_PollEvent) \
  X(SDL_GetKeyName)
// clang-format on

EH_DYNAMIC_API(Sdl, EH_SDL_FUNCTIONS, "libSDL2-2.0.so.0", "libSDL2.so");

// Throws std::runtime_error naming the library when it cannot be loaded.
const Sdl& Api() {
  static const Sdl sdl;
  return sdl;
}

}  // namespace

// Frames go straight into the window's own surface: one conversion of the pixels and the
// copy to the display, where a renderer would upload, clear and copy again first.
struct DesktopWindow::Impl {
  const Sdl& sdl;
  SDL_Window* window = nullptr;
  int width = 0, height = 0;
  bool leftHeld = false;  // the left button went down inside the window
  explicit Impl(const Sdl& s) : sdl(s) {}
  ~Impl() {
    if (window) sdl.SDL_DestroyWindow(window);
    sdl.SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
};

DesktopWindow::DesktopWindow(const std::string& title, int width, int height)
    : impl_(std::make_unique<Impl>(Api())) {
  const Sdl& sdl = impl_->sdl;
  if (sdl.SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
    throw std::runtime_error(std::string("cannot open a window: ") + sdl.SDL_GetError());
  impl_->width = width;
  impl_->height = height;
  impl_->window = sdl.SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED,
                                       SDL_WINDOWPOS_CENTERED, width, height, 0);
  if (!impl_->window)
    throw std::runtime_error(std::string("cannot open a window: ") + sdl.SDL_GetError());
  if (!sdl.SDL_GetWindowSurface(impl_->window))
    throw std::runtime_error(std::string("cannot draw in the window: ") + sdl.SDL_GetError());
}

DesktopWindow::~DesktopWindow() = default;

uint32_t DesktopWindow::Id() const {
  const Sdl& sdl = impl_->sdl;
  return sdl.SDL_GetWindowID(impl_->window);
}

bool DesktopWindow::PumpEvents(engine::ui::UiSystem& ui, engine::Input& input) {
  const Sdl& sdl = impl_->sdl;
  bool open = true;
  SDL_Event ev;
  // Window pixels have y downwards; the screen has it upwards, scaled to its size.
  auto toScreen = [&](int x, int y) {
    const glm::vec2 screen = ui.ScreenSize();
    return glm::vec2(
        (static_cast<float>(x) + 0.5f) * screen.x / static_cast<float>(impl_->width),
        screen.y - (static_cast<float>(y) + 0.5f) * screen.y / static_cast<float>(impl_->height));
  };
  auto touch = [&](engine::InputEvent::Kind kind, int x, int y) {
    engine::InputEvent e;
    e.kind = kind;
    e.id = kLeftButtonTouch;
    e.position = toScreen(x, y);
    input.InjectNow(std::move(e));
  };
  auto key = [&](engine::InputEvent::Kind kind, SDL_Keycode code) {
    engine::InputEvent e;
    e.kind = kind;
    if (kind != engine::InputEvent::Kind::Back) {
      e.key = sdl.SDL_GetKeyName(code);
      if (e.key.empty()) return;  // a key SDL has no name for
    }
    input.InjectNow(std::move(e));
  };
  // The right and middle buttons are no finger: they reach the UI only. Others, none.
  auto pointerOf = [](uint8_t button) {
    return button == SDL_BUTTON_RIGHT ? 1 : button == SDL_BUTTON_MIDDLE ? 2 : -1;
  };
  while (sdl.SDL_PollEvent(&ev)) {
    switch (ev.type) {
      case SDL_QUIT:
        open = false;
        break;
      case SDL_WINDOWEVENT:
        if (ev.window.event == SDL_WINDOWEVENT_CLOSE) open = false;
        break;
      case SDL_MOUSEBUTTONDOWN:
        if (ev.button.button == SDL_BUTTON_LEFT) {
          impl_->leftHeld = true;
          touch(engine::InputEvent::Kind::Down, ev.button.x, ev.button.y);
        } else if (const int p = pointerOf(ev.button.button); p > 0) {
          ui.PointerDown(p, toScreen(ev.button.x, ev.button.y), p);
        }
        break;
      case SDL_MOUSEBUTTONUP:
        if (ev.button.button == SDL_BUTTON_LEFT) {
          if (!impl_->leftHeld) break;  // pressed outside the window
          impl_->leftHeld = false;
          touch(engine::InputEvent::Kind::Up, ev.button.x, ev.button.y);
        } else if (const int p = pointerOf(ev.button.button); p > 0) {
          ui.PointerUp(p, toScreen(ev.button.x, ev.button.y));
        }
        break;
      case SDL_MOUSEMOTION:
        if (impl_->leftHeld) touch(engine::InputEvent::Kind::Move, ev.motion.x, ev.motion.y);
        for (int p = 1; p < 3; ++p)
          if (ui.Pointer(p)) ui.PointerMove(p, toScreen(ev.motion.x, ev.motion.y));
        break;
      case SDL_KEYDOWN:
        if (ev.key.repeat) break;  // held keys stay held; repeats are no new presses
        if (ev.key.keysym.sym == SDLK_ESCAPE || ev.key.keysym.sym == SDLK_AC_BACK)
          key(engine::InputEvent::Kind::Back, ev.key.keysym.sym);
        else
          key(engine::InputEvent::Kind::KeyDown, ev.key.keysym.sym);
        break;
      case SDL_KEYUP:
        if (ev.key.keysym.sym != SDLK_ESCAPE && ev.key.keysym.sym != SDLK_AC_BACK)
          key(engine::InputEvent::Kind::KeyUp, ev.key.keysym.sym);
        break;
      default:
        break;
    }
  }
  return open;
}

void DesktopWindow::Present(const engine::ui::PixelImage& frame) {
  const Sdl& sdl = impl_->sdl;
  if (frame.width <= 0 || frame.height <= 0) return;
  // Asked for each frame: a resized window gets a new surface.
  SDL_Surface* target = sdl.SDL_GetWindowSurface(impl_->window);
  if (!target) return;
  void* pixels = const_cast<uint8_t*>(frame.rgba.data());
  if (frame.width == target->w && frame.height == target->h) {
    if (SDL_MUSTLOCK(target) && sdl.SDL_LockSurface(target) != 0) return;
    sdl.SDL_ConvertPixels(frame.width, frame.height, SDL_PIXELFORMAT_ABGR8888, pixels,
                          frame.width * 4, target->format->format, target->pixels, target->pitch);
    if (SDL_MUSTLOCK(target)) sdl.SDL_UnlockSurface(target);
  } else {
    SDL_Surface* source = sdl.SDL_CreateRGBSurfaceWithFormatFrom(
        pixels, frame.width, frame.height, 32, frame.width * 4, SDL_PIXELFORMAT_ABGR8888);
    if (!source) return;
    sdl.SDL_SetSurfaceBlendMode(source, SDL_BLENDMODE_NONE);  // copied as it is, alpha too
    sdl.SDL_UpperBlitScaled(source, nullptr, target, nullptr);
    sdl.SDL_FreeSurface(source);
  }
  sdl.SDL_UpdateWindowSurface(impl_->window);
}

}  // namespace eh::platform
