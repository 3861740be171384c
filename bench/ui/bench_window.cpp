// The desktop window's frame, each part against a baseline measured in the same run:
// - frames of a screen like the demo's, drawn and shown in a window, against the same
//   frames run without a window (the window must not slow the 60 fps loop);
// - drawing that screen (CPU time) and showing it in the window (real and CPU time), each
//   against the 60 fps frame budget, a fixed figure.
// Times are in nanoseconds, the unit the ratios are taken in.
// The window opens on DISPLAY (run under xvfb-run -a for the figures of a desktop); with
// no display SDL's "offscreen" driver stands in, which says little about showing a frame.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/Ratios.h"
#include "engine/Engine.h"
#include "engine/Input.h"
#include "engine/ui/ClipArea.h"
#include "engine/ui/Font.h"
#include "engine/ui/Graphic.h"
#include "engine/ui/Text.h"
#include "engine/ui/UiRect.h"
#include "engine/ui/UiRenderer.h"
#include "engine/ui/UiSurface.h"
#include "engine/ui/UiSystem.h"
#include "platform/desktop/DesktopWindow.h"
#include "ui/UICustomTextGradient.h"

namespace {

using namespace eh::engine;
using namespace eh::engine::ui;

constexpr double kFrameBudgetNs = 1e9 / 60;
constexpr int kFramesPerRun = 30;

// The demo's screen: a full-screen background, a title with a gradient, a triangle of
// bars, a slider, a label and a clipped list of rows with captions.
struct DemoScreen {
  std::unique_ptr<Engine> engine = std::make_unique<Engine>(EngineConfig{});
  UiSurface* surface = nullptr;
  std::shared_ptr<Font> font = Font::Load(Font::DefaultFontFile());
  Text* value = nullptr;

  DemoScreen() {
    engine->Service<UiSystem>().SetScreenSize({540, 960});
    surface = &engine->CreateSceneObject("Demo screen").AddComponent<UiSurface>();
    auto& back = Rect(surface->Rect(), 0, 0, 0, 0);
    back.Stretch();
    Box(back, {0.08f, 0.09f, 0.14f, 1});
    Label(Rect(surface->Rect(), 0, 380, 500, 90), "Ember Host", 64)
        .Owner()
        .AddComponent<eh::ui::UICustomTextGradient>();
    auto& shape = Rect(surface->Rect(), 0, 170, 240, 200);
    for (int i = 0; i < 10; ++i)
      Box(Rect(shape, 0, -90 + i * 20.f, 240 * (10 - i) / 10.f, 20), {0.95f, 0.45f, 0.15f, 1});
    Label(Rect(surface->Rect(), 0, 40, 500, 40), "tap the triangle", 28);
    auto& track = Rect(surface->Rect(), 0, -60, 420, 24);
    Box(track, {0.25f, 0.27f, 0.35f, 1});
    Box(Rect(track, -150, 0, 28, 44), {0.35f, 0.8f, 0.95f, 1});
    value = &Label(Rect(surface->Rect(), 0, -150, 400, 36), "value 0", 26);
    auto& list = Rect(surface->Rect(), 0, -300, 420, 240);
    Box(list, {0.14f, 0.15f, 0.22f, 1});
    list.Owner().AddComponent<ClipArea>();
    for (int i = 1; i <= 7; ++i) {
      auto& row = Rect(list, 0, 120 - 25 - float(i - 1) * 50, 404, 44);
      Box(row, {0.2f + float(i) * 0.05f, 0.3f, 0.45f, 1});
      Label(Rect(row, 0, 0, 404, 44), "row " + std::to_string(i), 24);
    }
  }
  UiRect& Rect(UiRect& parent, float x, float y, float w, float h) {
    auto& r = engine->CreateSceneObject("E").AddComponent<UiRect>();
    r.SetParent(&parent);
    r.anchoredPosition = {x, y};
    r.sizeDelta = {w, h};
    return r;
  }
  void Box(UiRect& r, glm::vec4 color) { r.Owner().AddComponent<Image>().SetColor(color); }
  Text& Label(UiRect& r, const std::string& s, int size) {
    auto& t = r.Owner().AddComponent<Text>();
    t.SetFont(font);
    t.SetFontSize(size);
    t.SetAlignment(TextAnchor::MiddleCenter);
    t.SetText(s);
    return t;
  }
  // What a frame's scripts do to the screen: the slider's label changes.
  void Animate(int frame) { value->SetText("value " + std::to_string(frame % 100)); }
};

std::string g_driver = "no";  // the video driver of the last window opened

std::unique_ptr<eh::platform::DesktopWindow> OpenWindow(benchmark::State& state) {
  try {
    auto window = std::make_unique<eh::platform::DesktopWindow>("bench", 540, 960);
    if (const char* d = SDL_GetCurrentVideoDriver()) g_driver = d;
    return window;
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return nullptr;
  }
}

// Frames in real time at 60 fps, drawn and shown in a window or not.
void Frames(benchmark::State& state, bool windowed) {
  DemoScreen s;
  std::unique_ptr<eh::platform::DesktopWindow> window;
  if (windowed && !(window = OpenWindow(state))) return;
  PixelImage image;
  int frame = 0;
  for (auto _ : state) {
    int n = 0;
    s.engine->RunRealtime([&] {
      if (n++ == kFramesPerRun) return true;
      s.Animate(++frame);
      if (window) {
        window->PumpEvents(s.engine->Service<UiSystem>(), s.engine->Service<Input>());
        UiRenderer::Render(*s.engine, image);
        window->Present(image);
      }
      return false;
    });
  }
  state.SetItemsProcessed(state.iterations() * kFramesPerRun);
}
void BM_WindowFrames(benchmark::State& state) {
  Frames(state, true);
}
void BM_HeadlessFrames(benchmark::State& state) {
  Frames(state, false);
}

void BM_DemoScreenRender(benchmark::State& state) {
  DemoScreen s;
  PixelImage image;
  int frame = 0;
  s.engine->Step(1.0 / 60);
  for (auto _ : state) {
    s.Animate(++frame);
    UiRenderer::Render(*s.engine, image);
    benchmark::DoNotOptimize(image.rgba.data());
  }
}

void BM_DemoScreenPresent(benchmark::State& state) {
  DemoScreen s;
  auto window = OpenWindow(state);
  if (!window) return;
  PixelImage image;
  s.engine->Step(1.0 / 60);
  UiRenderer::Render(*s.engine, image);
  for (auto _ : state) window->Present(image);
}

// Real time per frame: the frames sleep until their time.
BENCHMARK(BM_WindowFrames)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_HeadlessFrames)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_DemoScreenRender);
// Showing a frame partly waits on the display server: real time.
BENCHMARK(BM_DemoScreenPresent)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY") && !std::getenv("SDL_VIDEODRIVER"))
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
  // Defaults, overridden by the command line: repetitions in random order, so both sides
  // of a pair see the same disturbances; the ratios are given for the fastest and the
  // median repetition.
  std::vector<char*> args(argv, argv + argc);
  char reps[] = "--benchmark_repetitions=5";
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, {reps, interleave});
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  eh::bench::Ratios r;
  benchmark::RunSpecifiedBenchmarks(&r);
  std::printf("window frames shown through SDL's \"%s\" driver\n", g_driver.c_str());
  r.PrintMinMedian("demo screen frames in a window vs without (30 frames a run)",
                   "BM_WindowFrames/min_time:1.000/real_time",
                   "BM_HeadlessFrames/min_time:1.000/real_time", 1.05);
  r.PrintAgainst("demo screen drawn (CPU time) vs the 60 fps frame budget", "BM_DemoScreenRender",
                 kFrameBudgetNs, 0.5, true);
  // Real time includes the display server's copy, which the host waits for; CPU time is
  // the host's own share, the steadier figure on a busy machine.
  r.PrintAgainst("demo screen shown in the window (real time) vs the 60 fps frame budget",
                 "BM_DemoScreenPresent", kFrameBudgetNs, 0.5);
  r.PrintAgainst("demo screen shown in the window (CPU time) vs the 60 fps frame budget",
                 "BM_DemoScreenPresent", kFrameBudgetNs, 0.1, true);
  benchmark::Shutdown();
  return 0;
}
