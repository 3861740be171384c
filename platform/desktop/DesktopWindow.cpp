#include "platform/desktop/DesktopWindow.h"

#include <SDL.h>

#include <stdexcept>

#include "engine/ui/UiSystem.h"

namespace eh::platform {

struct DesktopWindow::Impl {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  int width = 0, height = 0;
  int texW = 0, texH = 0;
  ~Impl() {
    if (texture) SDL_DestroyTexture(texture);
    if (renderer) SDL_DestroyRenderer(renderer);
    if (window) SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
};

DesktopWindow::DesktopWindow(const std::string& title, int width, int height)
    : impl_(std::make_unique<Impl>()) {
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
    throw std::runtime_error(std::string("cannot open a window: ") + SDL_GetError());
  impl_->width = width;
  impl_->height = height;
  impl_->window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                   width, height, 0);
  if (!impl_->window)
    throw std::runtime_error(std::string("cannot open a window: ") + SDL_GetError());
  impl_->renderer = SDL_CreateRenderer(impl_->window, -1, SDL_RENDERER_SOFTWARE);
  if (!impl_->renderer)
    throw std::runtime_error(std::string("cannot draw in the window: ") + SDL_GetError());
}

DesktopWindow::~DesktopWindow() = default;

uint32_t DesktopWindow::Id() const {
  return SDL_GetWindowID(impl_->window);
}

bool DesktopWindow::PumpEvents(engine::ui::UiSystem& ui) {
  bool open = true;
  SDL_Event ev;
  // Window pixels have y downwards; the UI's screen has it upwards, scaled to its size.
  auto toScreen = [&](int x, int y) {
    const glm::vec2 screen = ui.ScreenSize();
    return glm::vec2(
        (static_cast<float>(x) + 0.5f) * screen.x / static_cast<float>(impl_->width),
        screen.y - (static_cast<float>(y) + 0.5f) * screen.y / static_cast<float>(impl_->height));
  };
  auto pointerOf = [](uint8_t button) {
    return button == SDL_BUTTON_RIGHT ? 1 : button == SDL_BUTTON_MIDDLE ? 2 : 0;
  };
  while (SDL_PollEvent(&ev)) {
    switch (ev.type) {
      case SDL_QUIT:
        open = false;
        break;
      case SDL_WINDOWEVENT:
        if (ev.window.event == SDL_WINDOWEVENT_CLOSE) open = false;
        break;
      case SDL_MOUSEBUTTONDOWN: {
        const int p = pointerOf(ev.button.button);
        ui.PointerDown(p, toScreen(ev.button.x, ev.button.y), p);
        break;
      }
      case SDL_MOUSEBUTTONUP:
        ui.PointerUp(pointerOf(ev.button.button), toScreen(ev.button.x, ev.button.y));
        break;
      case SDL_MOUSEMOTION:
        for (int p = 0; p < 3; ++p)
          if (ui.Pointer(p)) ui.PointerMove(p, toScreen(ev.motion.x, ev.motion.y));
        break;
      default:
        break;
    }
  }
  return open;
}

void DesktopWindow::Present(const engine::ui::PixelImage& frame) {
  if (frame.width <= 0 || frame.height <= 0) return;
  if (!impl_->texture || impl_->texW != frame.width || impl_->texH != frame.height) {
    if (impl_->texture) SDL_DestroyTexture(impl_->texture);
    impl_->texture = SDL_CreateTexture(impl_->renderer, SDL_PIXELFORMAT_ABGR8888,
                                       SDL_TEXTUREACCESS_STREAMING, frame.width, frame.height);
    impl_->texW = frame.width;
    impl_->texH = frame.height;
  }
  if (!impl_->texture) return;
  SDL_UpdateTexture(impl_->texture, nullptr, frame.rgba.data(), frame.width * 4);
  SDL_RenderClear(impl_->renderer);
  SDL_RenderCopy(impl_->renderer, impl_->texture, nullptr, nullptr);
  SDL_RenderPresent(impl_->renderer);
}

}  // namespace eh::platform
