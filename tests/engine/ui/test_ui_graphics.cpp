// Meshes: quads, text laid out from a real font, effects and when meshes are rebuilt;
// and what the software renderer draws, against small reference images.
#include <gmock/gmock.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>

#include "engine/ui/ClipArea.h"
#include "engine/ui/Controls.h"
#include "engine/ui/Font.h"
#include "engine/ui/Text.h"
#include "engine/ui/UiRenderer.h"
#include "tests/common/TempDir.h"
#include "tests/engine/ui/ImageCompare.h"
#include "tests/engine/ui/UiFixture.h"

namespace eh::testing {
namespace {

using engine::ui::Color32;
using engine::ui::Text;
using engine::ui::VertexBuilder;

// Shifts every vertex right by `dx` while enabled: a mesh effect that shows when it ran.
class Shift : public engine::ui::MeshEffect {
  EH_COMPONENT(Shift)
 public:
  float dx = 1.f;
  int calls = 0;
  void ModifyMesh(VertexBuilder& vh) override {
    ++calls;
    if (!IsActive()) return;
    std::vector<engine::ui::UiVertex> list;
    vh.ReadTriangleList(list);
    for (auto& v : list) v.position.x += dx;
    vh.Clear();
    vh.AddTriangleList(list);
  }
};

class UiGraphicsTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    root_ = &Surface().Rect();
    const auto file = engine::ui::Font::DefaultFontFile();
    ASSERT_FALSE(file.empty()) << "fonts-dejavu-core is not installed";
    font_ = engine::ui::Font::Load(file);
  }
  Text& Label(const std::string& s, float w = 180, float h = 80) {
    auto& t = Box<Text>(*root_, "Label", 10, 10, w, h);
    t.SetFont(font_);
    t.SetFontSize(16);
    t.SetText(s);
    return t;
  }
  static std::vector<float> DistinctYs(const VertexBuilder& vb) {
    std::vector<float> ys;
    for (auto& v : vb.Vertices()) ys.push_back(v.position.y);
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
    return ys;
  }
  UiRect* root_ = nullptr;
  std::shared_ptr<engine::ui::Font> font_;
};

TEST_F(UiGraphicsTest, VertexBuildersRoundTripTriangleLists) {
  VertexBuilder vb;
  engine::ui::UiVertex q[4];
  for (int i = 0; i < 4; ++i) q[i].position = {float(i), float(i * i), 0};
  vb.AddQuad(q);
  std::vector<engine::ui::UiVertex> list;
  vb.ReadTriangleList(list);
  ASSERT_EQ(list.size(), 6u);  // shared corners repeated
  EXPECT_EQ(list[0], q[0]);
  EXPECT_EQ(list[3], q[2]);
  EXPECT_EQ(list[5], q[0]);
  vb.Clear();
  list.push_back(q[1]);  // a partial triangle at the end is dropped
  vb.AddTriangleList(list);
  EXPECT_EQ(vb.TriangleCount(), 2);
  EXPECT_EQ(vb.VertexCount(), 6);
  EXPECT_THAT([&] { vb.AddTriangle(0, 1, 6); },
              ::testing::ThrowsMessage<std::out_of_range>(
                  ::testing::HasSubstr("index outside the vertices added")));
}

TEST_F(UiGraphicsTest, TextHasOneQuadPerCharacterAndBlanksSitOnTheBaseline) {
  auto& t = Label("Hi there");
  const auto& mesh = t.Mesh();
  EXPECT_EQ(mesh.VertexCount(), 8 * 4);
  EXPECT_EQ(mesh.TriangleCount(), 8 * 2);
  EXPECT_EQ(t.LineCount(), 1);
  // The blank's quad (the third) has no area.
  const auto& v = mesh.Vertices();
  EXPECT_EQ(v[8].position, v[9].position);
  EXPECT_EQ(v[8].position, v[10].position);
  // Glyphs come from the atlas: their uvs span a non-empty region.
  EXPECT_LT(v[0].uv0.x, v[2].uv0.x);

  auto& blanks = Label("   ");
  EXPECT_EQ(DistinctYs(blanks.Mesh()).size(), 1u);
  auto& empty = Label("");
  EXPECT_EQ(empty.Mesh().VertexCount(), 0);
}

TEST_F(UiGraphicsTest, TextBreaksAtNewlinesAndWrapsAtBlanks) {
  struct Case {
    const char* name;
    const char* text;
    float width;
    bool wrap;
    int lines;  // 0: more than two
  };
  const Case cases[] = {
      {"one line", "short", 180, true, 1},
      {"newlines", "a\nb\nc", 180, true, 3},
      {"wrapped at blanks", "one two three four five six seven", 80, true, 4},
      {"no wrapping", "one two three four five six seven", 80, false, 1},
      {"a long word is broken", "abcdefghijklmnopqrstuvwxyz", 60, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& t = Label(c.text, c.width);
    t.SetWrap(c.wrap);
    if (c.lines > 0)
      EXPECT_EQ(t.LineCount(), c.lines);
    else
      EXPECT_GT(t.LineCount(), 2);
    if (c.wrap) {
      // Nothing but trailing blanks passes the right edge.
      const auto area = t.Rect().LocalArea();
      for (auto& v : t.Mesh().Vertices()) EXPECT_LE(v.position.x, area.max().x + 1.f);
    }
  }
}

TEST_F(UiGraphicsTest, MeshesAreRebuiltAfterChangesAndEffectsSeeEveryRebuild) {
  auto& t = Label("ab");
  const float x0 = t.Mesh().Vertices()[0].position.x;
  auto& shift = t.Owner().AddComponent<Shift>();
  EXPECT_FLOAT_EQ(t.Mesh().Vertices()[0].position.x, x0 + 1.f) << "adding an effect rebuilds";
  const auto builds = t.RebuildCount();
  t.Mesh();
  EXPECT_EQ(t.RebuildCount(), builds) << "nothing changed: no rebuild";
  struct Step {
    const char* name;
    std::function<void()> change;
  };
  const Step steps[] = {
      {"text change", [&] { t.SetText("ba"); }},
      {"colour change",
       [&] {
         t.SetColor({1, 0, 0, 1});
       }},
      {"size change", [&] { t.Rect().sizeDelta.x += 20; }},
      {"effect disabled", [&] { shift.SetEnabled(false); }},
      {"effect enabled", [&] { shift.SetEnabled(true); }},
      {"effect's object inactive", [&] { t.Owner().SetActive(false); }},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    const auto before = t.RebuildCount();
    const int calls = shift.calls;
    s.change();
    t.Mesh();
    EXPECT_EQ(t.RebuildCount(), before + 1);
    EXPECT_EQ(shift.calls, calls + 1);
  }
  t.Owner().SetActive(true);
  t.SetText("ab");
  t.Rect().sizeDelta.x -= 20;
  EXPECT_FLOAT_EQ(t.Mesh().Vertices()[0].position.x, x0 + 1.f);
  shift.SetEnabled(false);
  EXPECT_FLOAT_EQ(t.Mesh().Vertices()[0].position.x, x0);
}

class UiSnapshotTest : public UiGraphicsTest {};

TEST_F(UiSnapshotTest, RendererDrawsColoursTextAndBlendingLikeTheReference) {
  Ui().SetScreenSize({96.f, 64.f});
  auto& back = Box(*root_, "Back", 4, 4, 88, 56);
  back.SetColor({0.2f, 0.3f, 0.8f, 1.f});
  auto& half = Box(*root_, "Half", 48, 16, 40, 40);
  half.SetColor({1.f, 0.f, 0.f, 0.5f});
  auto& t = Box<Text>(*root_, "Label", 8, 8, 80, 30);
  t.SetFont(font_);
  t.SetFontSize(18);
  t.SetText("Ab");
  t.SetColor({1, 1, 0, 1});
  engine::ui::PixelImage img;
  engine::ui::UiRenderer::Render(*engine_, img);
  ExpectMatchesReference(img, "basic.png");
}

// A scroll view clips its content, and a clip area the graphics below it, nested ones to
// what both allow: rows scrolled half out of the view show their inside half only, and
// pointers find only what is drawn.
TEST_F(UiSnapshotTest, ClipAreasAndScrollViewsDrawAndTakePointersOnlyInside) {
  Ui().SetScreenSize({96.f, 64.f});
  auto& back = Box(*root_, "Back", 0, 0, 96, 64);
  back.SetColor({0.1f, 0.1f, 0.1f, 1.f});
  back.raycastTarget = false;
  // The list: a view of 40 x 24 at (8, 20), rows of 40 x 10 from y = -6 to 34.
  UiRect& view = Child(*root_, "View", 8, 20, 40, 24);
  auto& scroll = view.Owner().AddComponent<engine::ui::ScrollView>();
  UiRect& content = Child(view, "Rows", 0, -6, 40, 40);
  scroll.SetContent(&content);
  for (int i = 0; i < 4; ++i) {
    auto& row = Box(content, "Row" + std::to_string(i), 0, static_cast<float>(i * 10), 40, 9);
    row.SetColor({0.2f + 0.2f * static_cast<float>(i), 0.8f, 0.3f, 1.f});
  }
  // A clip area of 30 x 30 at (56, 4) with a box reaching out of it, and a clip area inside
  // it with a box crossing both.
  UiRect& clip = Child(*root_, "Clip", 56, 4, 30, 30);
  clip.Owner().AddComponent<engine::ui::ClipArea>();
  auto& big = Box(clip, "Big", -10, 10, 50, 10);
  big.SetColor({0.9f, 0.2f, 0.2f, 1.f});
  UiRect& inner = Child(clip, "Inner", 10, 20, 30, 30);  // reaches out of the outer area
  inner.Owner().AddComponent<engine::ui::ClipArea>();
  auto& cross = Box(inner, "Cross", -20, 2, 60, 6);
  cross.SetColor({0.9f, 0.9f, 0.2f, 1.f});

  engine::ui::PixelImage img;
  engine::ui::UiRenderer::Render(*engine_, img);
  ExpectMatchesReference(img, "clipping.png");
  auto at = [&](int x, int y) {  // screen pixels, y up
    const uint8_t* p = img.At(x, img.height - 1 - y);
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  const std::array<int, 3> backColour = at(2, 2);
  EXPECT_EQ(at(20, 16), backColour) << "row 0 below the view is clipped";
  EXPECT_NE(at(20, 21), backColour) << "row 0 inside the view draws";
  EXPECT_EQ(at(20, 46), backColour) << "row 3 above the view is clipped";
  EXPECT_EQ(at(52, 16), backColour) << "the box left of its clip area is clipped";
  EXPECT_NE(at(60, 16), backColour);
  EXPECT_EQ(at(90, 16), backColour) << "and right of it";
  EXPECT_NE(at(70, 27), backColour) << "the cross inside both areas draws";
  EXPECT_EQ(at(62, 27), backColour) << "left of the inner area: clipped";
  EXPECT_EQ(at(88, 27), backColour) << "right of the outer area: clipped";

  // Pointers: what is clipped away is not there.
  auto hit = [&](float x, float y) {
    auto h = Ui().Raycast({x, y});
    return h ? h->graphic->Owner().Name() : std::string("none");
  };
  EXPECT_EQ(hit(20.5f, 16.5f), "none");
  EXPECT_EQ(hit(20.5f, 21.5f), "Row0");
  EXPECT_EQ(hit(52.5f, 16.5f), "none");
  EXPECT_EQ(hit(70.5f, 16.5f), "Big");
  EXPECT_EQ(hit(62.5f, 27.5f), "none");
  EXPECT_EQ(hit(70.5f, 27.5f), "Cross");

  // Turned off, they clip nothing.
  scroll.clipContent = false;
  clip.Owner().GetComponent<engine::ui::ClipArea>()->SetEnabled(false);
  inner.Owner().GetComponent<engine::ui::ClipArea>()->SetEnabled(false);
  engine::ui::UiRenderer::Render(*engine_, img);
  EXPECT_NE(at(20, 16), backColour);
  EXPECT_NE(at(52, 16), backColour);
  EXPECT_EQ(hit(52.5f, 16.5f), "Big");
}

// Convex polygons cut into triangles, drawn half transparent: every pixel whose centre
// lies inside is drawn exactly once (no gap where triangles meet, no pixel blended twice
// on a shared edge), and none well outside.
TEST(UiRasterTest, TrianglesOfAPolygonCoverEachPixelInsideExactlyOnce) {
  struct Case {
    const char* name;
    std::vector<glm::vec2> polygon;  // convex, in order; a fan from the first vertex
    bool reversed;                   // triangles wound the other way
  };
  const Case cases[] = {
      {"square on whole pixels", {{4, 4}, {40, 4}, {40, 30}, {4, 30}}, false},
      {"square with edges through pixel centres",
       {{3.5f, 4.5f}, {40.5f, 4.5f}, {40.5f, 30.5f}, {3.5f, 30.5f}},
       false},
      {"the same wound clockwise",
       {{3.5f, 4.5f}, {40.5f, 4.5f}, {40.5f, 30.5f}, {3.5f, 30.5f}},
       true},
      {"diamond", {{30, 2}, {58, 20}, {30, 38}, {2, 20}}, false},
      {"rotated by a little", {{5.3f, 3.1f}, {50.2f, 6.7f}, {47.9f, 35.4f}, {3.0f, 31.8f}}, false},
      {"thin sliver", {{2.2f, 10.1f}, {59.7f, 11.3f}, {59.7f, 11.9f}, {2.2f, 10.6f}}, false},
      {"hexagon", {{20, 2}, {40, 2}, {50, 20}, {40, 38}, {20, 38}, {10, 20}}, true},
      {"reaching far off the image",
       {{-3000, -2000}, {5000, -2000}, {5000, 4000}, {-3000, 4000}},
       false},
  };
  constexpr int kW = 64, kH = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine::ui::PixelImage img(kW, kH);
    img.Fill({0, 0, 0, 255});
    const glm::vec4 half(1.f, 1.f, 1.f, 0.5f);
    const glm::vec4 col[3] = {half, half, half};
    const glm::vec2 uv[3] = {};
    for (size_t i = 1; i + 1 < c.polygon.size(); ++i) {
      glm::vec2 tri[3] = {c.polygon[0], c.polygon[i], c.polygon[i + 1]};
      if (c.reversed) std::swap(tri[1], tri[2]);
      engine::ui::UiRenderer::DrawTriangle(img, tri, col, uv, nullptr);
    }
    // Signed distance of a pixel centre from the polygon's edges (positive inside).
    const auto depth = [&](double x, double y) {
      double d = 1e30, turn = 0;
      const size_t n = c.polygon.size();
      for (size_t i = 0; i < n; ++i) {
        const glm::dvec2 a(c.polygon[i]), b(c.polygon[(i + 1) % n]);
        turn += (b.x - a.x) * (b.y + a.y);
      }
      const double orient = turn < 0 ? 1 : -1;  // counter-clockwise polygons: inside is left
      for (size_t i = 0; i < n; ++i) {
        const glm::dvec2 a(c.polygon[i]), b(c.polygon[(i + 1) % n]);
        const double cross = (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x);
        d = std::min(d, orient * cross / glm::length(b - a));
      }
      return d;
    };
    int twice = 0, gaps = 0, outside = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const int level = img.At(x, kH - 1 - y)[0];  // rows are stored from the top
        const double d = depth(x + 0.5, y + 0.5);
        // Once is 127 or 128 (half of 255, rounded either way); twice about 191.
        if (level > 140) ++twice;
        if (d > 1e-3 && level < 120) ++gaps;
        if (d < -1e-3 && level != 0) ++outside;
      }
    EXPECT_EQ(twice, 0);
    EXPECT_EQ(gaps, 0);
    EXPECT_EQ(outside, 0);
  }
}

TEST_F(UiSnapshotTest, PngFilesRoundTripAndBadFilesAreRefused) {
  TempDir dir("eh_ui_png_");
  engine::ui::PixelImage img(3, 2);
  img.Fill({10, 20, 30, 255});
  img.At(2, 1)[0] = 200;
  engine::ui::WritePng((dir / "a.png").string(), img);
  engine::ui::PixelImage back;
  ASSERT_TRUE(engine::ui::ReadPng((dir / "a.png").string(), back));
  EXPECT_EQ(back.rgba, img.rgba);
  TempDir::Write(dir / "bad.png", "not a png");
  std::string error;
  EXPECT_FALSE(engine::ui::ReadPng((dir / "bad.png").string(), back, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_THAT(
      [&] { engine::ui::WritePng((dir / "no/such/dir/x.png").string(), img); },
      ::testing::ThrowsMessage<std::runtime_error>(::testing::HasSubstr("cannot write PNG")));
}

}  // namespace
}  // namespace eh::testing
