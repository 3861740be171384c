// The UI's per-frame costs, each against a baseline measured in the same run:
// - rebuilding 1,000 text graphics with the gradient effect against the same rebuild
//   without it;
// - one raycast over 1,000 graphics (the hit at the bottom of the pile) against a plain
//   loop of 1,000 rectangle tests.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/common/Ratios.h"
#include "engine/Engine.h"
#include "engine/ui/Font.h"
#include "engine/ui/Text.h"
#include "engine/ui/UiRect.h"
#include "engine/ui/UiSurface.h"
#include "engine/ui/UiSystem.h"
#include "ui/UICustomTextGradient.h"

namespace {

using namespace eh::engine;
using namespace eh::engine::ui;

constexpr int kCount = 1000;

struct Scene {
  std::unique_ptr<Engine> engine = std::make_unique<Engine>(EngineConfig{});
  UiSurface* surface = nullptr;
  std::vector<Graphic*> graphics;

  Scene() {
    engine->Service<UiSystem>().SetScreenSize({1080, 1920});
    surface = &engine->CreateSceneObject("Surface").AddComponent<UiSurface>();
  }
  UiRect& Rect(float x, float y, float w, float h) {
    auto& r = engine->CreateSceneObject("E").AddComponent<UiRect>();
    r.SetParent(&surface->Rect());
    r.anchorMin = r.anchorMax = r.pivot = {0, 0};
    r.anchoredPosition = {x, y};
    r.sizeDelta = {w, h};
    return r;
  }
};

void TextRebuild(benchmark::State& state, bool gradient) {
  Scene s;
  auto font = Font::Load(Font::DefaultFontFile());
  for (int i = 0; i < kCount; ++i) {
    auto& t = s.Rect(float(i % 10) * 100, float(i / 10) * 19, 100, 19).Owner().AddComponent<Text>();
    t.SetFont(font);
    t.SetFontSize(14);
    t.SetText("Score 12345");
    if (gradient) t.Owner().AddComponent<eh::ui::UICustomTextGradient>();
    s.graphics.push_back(&t);
  }
  for (auto* g : s.graphics) g->Mesh();  // glyphs into the atlas once
  for (auto _ : state) {
    for (auto* g : s.graphics) {
      g->SetDirty();
      benchmark::DoNotOptimize(g->Mesh().VertexCount());
    }
  }
}
void BM_TextRebuildWithGradient(benchmark::State& state) {
  TextRebuild(state, true);
}
void BM_TextRebuildPlain(benchmark::State& state) {
  TextRebuild(state, false);
}

void BM_Raycast1000(benchmark::State& state) {
  Scene s;
  // The first (bottom-most) covers the point; the others lie beside it, so every graphic
  // is looked at before the hit.
  s.Rect(0, 0, 50, 50).Owner().AddComponent<Image>();
  for (int i = 1; i < kCount; ++i)
    s.Rect(100 + float(i % 30) * 30, float(i / 30) * 30, 25, 25).Owner().AddComponent<Image>();
  auto& ui = s.engine->Service<UiSystem>();
  for (auto _ : state) benchmark::DoNotOptimize(ui.Raycast({10, 10}));
}

void BM_RectLoop1000(benchmark::State& state) {
  std::vector<UiRectArea> rects;
  rects.push_back({{0, 0}, {50, 50}});
  for (int i = 1; i < kCount; ++i)
    rects.push_back({{100 + float(i % 30) * 30, float(i / 30) * 30}, {25, 25}});
  const glm::vec2 p{10, 10};
  for (auto _ : state) {
    const UiRectArea* hit = nullptr;
    for (auto it = rects.rbegin(); it != rects.rend(); ++it)
      if (it->Contains(p)) {
        hit = &*it;
        break;
      }
    benchmark::DoNotOptimize(hit);
  }
}

BENCHMARK(BM_TextRebuildWithGradient);
BENCHMARK(BM_TextRebuildPlain);
BENCHMARK(BM_Raycast1000);
BENCHMARK(BM_RectLoop1000);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  eh::bench::Ratios r;
  benchmark::RunSpecifiedBenchmarks(&r);
  r.Print("1,000 texts rebuilt with the gradient vs without", "BM_TextRebuildWithGradient",
          "BM_TextRebuildPlain");
  r.Print("raycast over 1,000 graphics vs a loop of 1,000 rectangle tests", "BM_Raycast1000",
          "BM_RectLoop1000");
  benchmark::Shutdown();
  return 0;
}
