// The host's UI components: the text gradient, the polygon button, the relays, the
// extended scroll view and slider, and movie playback on a recording player.
#include <gmock/gmock.h>

#include <regex>

#include "engine/platform/MoviePlayer.h"
#include "engine/ui/Controls.h"
#include "engine/ui/Font.h"
#include "engine/ui/HitPolygon.h"
#include "engine/ui/Text.h"
#include "engine/ui/UiRenderer.h"
#include "tests/engine/ui/UiFixture.h"
#include "ui/ControlExtensions.h"
#include "ui/NonRectangularButton.h"
#include "ui/PlayVideo.h"
#include "ui/Relays.h"
#include "ui/UICustomTextGradient.h"

namespace eh::testing {
namespace {

using engine::ui::Color32;
using engine::ui::PointerEvent;
using engine::ui::UiVertex;
using ui::UICustomTextGradient;

// A graphic whose mesh is one triangle fan over given heights (x = index), for exact
// vertex colour checks.
class Heights : public engine::ui::Graphic {
  EH_COMPONENT(Heights)
 public:
  // One vertex per entry, in order, so vertex k always has height ys[k]. Give heights in threes: a
  // remainder gets vertices but no triangle.
  std::vector<float> ys;

 protected:
  void OnPopulateMesh(engine::ui::VertexBuilder& vb) override {
    vb.Clear();
    for (size_t k = 0; k < ys.size(); ++k) {
      UiVertex v;
      v.position = {float(k), ys[k], 0};
      v.color = engine::ui::ToColor32(Color());
      // The index in uv0 marks each vertex, so a test can tell that a mesh effect left the other
      // attributes alone: vertex 1 must still carry (1, 1).
      v.uv0 = {float(k), 1};
      vb.AddVertex(v);
    }
    // Steps by whole triples: three heights give the triangle 0, 1, 2, while with five the last
    // two vertices belong to none. The `i + 2` form also keeps an empty list from underflowing the
    // unsigned size.
    for (size_t i = 0; i + 2 < ys.size(); i += 3) vb.AddTriangle(int(i), int(i + 1), int(i + 2));
  }
};

// Shared base of the component tests. root_ is the rect under which tests place their elements; a
// derived fixture may point it at another surface.
class UiComponentsTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    root_ = &Surface().Rect();
  }
  // Returns the colours in vertex order, so an expected list lines up index by index with the
  // heights or glyph corners that produced the mesh.
  std::vector<Color32> Colors(engine::ui::Graphic& g) {
    std::vector<Color32> out;
    for (auto& v : g.Mesh().Vertices()) out.push_back(v.color);
    return out;
  }
  std::shared_ptr<engine::ui::Font> LoadFont() {
    auto file = engine::ui::Font::DefaultFontFile();
    // An EXPECT and not an ASSERT, since ASSERT returns without a value and cannot be used in a
    // function that returns one. Execution therefore goes on to Load even when the path is empty.
    EXPECT_FALSE(file.empty()) << "fonts-dejavu-core is not installed";
    return engine::ui::Font::Load(file);
  }
  UiRect* root_ = nullptr;
};

// ---------------------------------------------------------------- gradient

TEST_F(UiComponentsTest, GradientMixesByHeightWithFloatArithmeticAndTruncation) {
  struct Case {
    const char* name;
    Color32 top, bottom;
    std::vector<float> ys;
    std::vector<Color32> expect;
  };
  // Each expected colour is bottom + (top - bottom) * t, with t = (y - lowest) / (highest -
  // lowest), cut to a whole number. In the second case y = 25 gives t = 0.25: red 63.75 becomes
  // 63, blue 191.25 becomes 191, alpha 63.75 becomes 63. In the third, -20 lies halfway between
  // -30 and -10, so red is 150 and blue 75. With a single height there is no span to divide by,
  // and the expected result is all zeros.
  const Case cases[] = {
      {"default colours: bottom black, top white, halfway 127.5 truncated",
       {255, 255, 255, 255},
       {0, 0, 0, 255},
       {0, 50, 100},
       {{0, 0, 0, 255}, {127, 127, 127, 255}, {255, 255, 255, 255}}},
      {"a quarter of the height, channels falling and rising",
       {255, 0, 0, 255},
       {0, 0, 255, 0},
       {0, 25, 100},
       {{0, 0, 255, 0}, {63, 0, 191, 63}, {255, 0, 0, 255}}},
      {"heights below zero",
       {200, 100, 50, 255},
       {100, 100, 100, 255},
       {-10, -30, -20},
       {{200, 100, 50, 255}, {100, 100, 100, 255}, {150, 100, 75, 255}}},
      {"every vertex at one height: fully transparent",
       {255, 255, 255, 255},
       {0, 0, 0, 255},
       {7, 7, 7},
       {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& g = Box<Heights>(*root_, c.name, 0, 0, 10, 10);
    g.ys = c.ys;
    // A half grey that appears in no expected colour: the gradient must replace the graphic's
    // colour, since multiplying by it would halve the channels.
    g.SetColor({0.5f, 0.5f, 0.5f, 1.f});
    auto& grad = g.Owner().AddComponent<UICustomTextGradient>();
    grad.SetTopColor(c.top);
    grad.SetBottomColor(c.bottom);
    EXPECT_EQ(Colors(g), c.expect);
    // Other attributes are kept.
    EXPECT_EQ(g.Mesh().Vertices()[1].uv0, glm::vec2(1, 1));
    EXPECT_EQ(g.Mesh().Vertices()[1].position.y, c.ys[1]);
  }
}

TEST_F(UiComponentsTest, GradientSpansAllLinesOfARealTextAndGoesWhenDisabled) {
  auto font = LoadFont();
  auto& t = Box<engine::ui::Text>(*root_, "Label", 0, 0, 200, 100);
  t.SetFont(font);
  t.SetFontSize(20);
  t.SetColor({0.f, 1.f, 0.f, 1.f});
  t.SetText("HIGH\nLOW");
  auto& grad = t.Owner().AddComponent<UICustomTextGradient>();

  const auto& v = t.Mesh().Vertices();
  // HIGH and LOW have seven letters and the line break adds no glyph, hence 42 vertices. This is
  // an ASSERT because the lines below index into the list.
  ASSERT_EQ(v.size(), 7u * 6u);  // refilled as a triangle list: six corners a glyph
  float lo = v[0].position.y, hi = lo;
  for (auto& x : v) lo = std::min(lo, x.position.y), hi = std::max(hi, x.position.y);
  for (auto& x : v) {
    // Exact float comparison is sound here, as lo and hi were copied from these same vertices.
    if (x.position.y == lo) {
      EXPECT_EQ(x.color, (Color32{0, 0, 0, 255}));
    }
    if (x.position.y == hi) {
      EXPECT_EQ(x.color, (Color32{255, 255, 255, 255}));
    }
  }
  // One gradient: the first line's lowest vertex is lighter than the second line's
  // highest, so no colour repeats per line.
  uint8_t firstLineBottom = 255, secondLineTop = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    // The first 24 vertices are the four glyphs of HIGH, the rest belong to LOW. Red alone is
    // enough to compare because the default gradient runs from black to white.
    if (i < 4 * 6)
      firstLineBottom = std::min(firstLineBottom, v[i].color.r);
    else
      secondLineTop = std::max(secondLineTop, v[i].color.r);
  }
  // If the gradient restarted on each line, the first line would end at 0 and the second begin at
  // 255, and this would fail.
  EXPECT_GT(firstLineBottom, secondLineTop);

  grad.SetEnabled(false);
  // With the component off, the text's own green returns, so the gradient never overwrote the
  // stored colour.
  for (auto& x : t.Mesh().Vertices()) EXPECT_EQ(x.color, (Color32{0, 255, 0, 255}));
  grad.SetEnabled(true);
  // The gradient is on again by now, so the empty mesh has to pass through it with no lowest or
  // highest vertex to find.
  t.SetText("");
  EXPECT_EQ(t.Mesh().VertexCount(), 0) << "an empty text stays empty";
  t.SetText("   ");
  // Spaces may yield no vertices, and then the loop checks nothing; any that do exist share one
  // height and must be transparent, as in the single-height case above.
  for (auto& x : t.Mesh().Vertices()) EXPECT_EQ(x.color, (Color32{0, 0, 0, 0}));
}

// ---------------------------------------------------------------- polygon button

class PolygonButtonTest : public UiComponentsTest {
 protected:
  void SetUp() override {
    // Goes straight to UiTest and skips the parent's SetUp, which would take root_ from the
    // default surface; here root_ comes from the camera surface below.
    UiTest::SetUp();
    // A surface in front of an orthographic camera of one world unit per pixel.
    camera_ = &engine_->CreateSceneObject("Camera").AddComponent<engine::ui::Camera>();
    camera_->orthographicSize = 50.f;
    surface_ = &Surface("Camera surface");
    surface_->mode = engine::ui::SurfaceMode::ScreenCamera;
    surface_->SetCamera(camera_);
    root_ = &surface_->Rect();
    // Spans the area of all the clicks and is created before the shape, so it lies behind it and
    // catches each click the shape refuses.
    below_ = &Box(*root_, "Below", 0, 0, 200, 100);
    below_->Owner().AddComponent<engine::ui::Button>().onClick.AddListener(
        [this] { journal_.push_back("below"); });
    auto& rect = Child(*root_, "Shape", 50, 0, 100, 100);
    button_ = &rect.Owner().AddComponent<ui::NonRectangularButton>();
    // Opaque red, so that the drawing test would notice if the button painted anything.
    button_->SetColor({1, 0, 0, 1});
    rect.Owner().AddComponent<engine::ui::Button>().onClick.AddListener(
        [this] { journal_.push_back("shape"); });
    polygon_ = &rect.Owner().AddComponent<engine::ui::HitPolygon>();
    // Points are relative to the element's lower-left corner, which sits at x = 50. A click at
    // (60, 10) is (10, 10) here and inside, since 10 + 10 is below 100; (140, 90) is (90, 90) and
    // outside.
    polygon_->points = {{0, 0}, {100, 0}, {0, 100}};  // lower-left half of the element
  }
  // Presses and releases at one point and names the button that was clicked last, or gives an
  // empty string if none was. The journal is cleared first, so an earlier click can't leak into
  // the answer.
  std::string ClickAt(glm::vec2 p) {
    journal_.clear();
    Ui().PointerDown(0, p);
    Ui().PointerUp(0, p);
    return journal_.empty() ? "" : journal_.back();
  }
  engine::ui::Camera* camera_ = nullptr;
  engine::ui::UiSurface* surface_ = nullptr;
  engine::ui::Image* below_ = nullptr;
  ui::NonRectangularButton* button_ = nullptr;
  engine::ui::HitPolygon* polygon_ = nullptr;
  std::vector<std::string> journal_;
};

TEST_F(PolygonButtonTest, AcceptsPointersInsideThePolygonOnly) {
  EXPECT_EQ(ClickAt({60, 10}), "shape");
  EXPECT_EQ(ClickAt({140, 90}), "below") << "inside the rectangle, outside the polygon";
  EXPECT_EQ(ClickAt({20, 50}), "below") << "outside the rectangle";
  // A replaced collider is found again.
  engine_->Destroy(*polygon_);
  // Lets the destroy take effect before the next click looks for a collider.
  Frames(1);
  EXPECT_EQ(ClickAt({60, 10}), "below") << "no collider: never accepts";
  auto& again = button_->Owner().AddComponent<engine::ui::HitPolygon>();
  // The same two clicks now swap results: (60, 10) is (10, 10) in the element and outside this
  // square, while (140, 90) is (90, 90) and inside.
  again.points = {{50, 50}, {100, 50}, {100, 100}, {50, 100}};  // upper-right quarter
  EXPECT_EQ(ClickAt({60, 10}), "below");
  EXPECT_EQ(ClickAt({140, 90}), "shape");
}

TEST_F(PolygonButtonTest, WithoutAnEventCameraItNeverAccepts) {
  // The point is one the polygon accepts, so only the change of surface mode can explain the click
  // falling through.
  surface_->mode = engine::ui::SurfaceMode::ScreenOverlay;
  EXPECT_EQ(ClickAt({60, 10}), "below");
  surface_->mode = engine::ui::SurfaceMode::ScreenCamera;
  // Same point and same polygon in both calls; the camera argument alone decides the answer.
  EXPECT_FALSE(button_->IsRaycastLocationValid({60, 10}, nullptr));
  EXPECT_TRUE(button_->IsRaycastLocationValid({60, 10}, camera_));
}

TEST_F(PolygonButtonTest, DrawsNothingWhateverItsColour) {
  // Hides the other image, so that every pixel should keep the clear colour.
  below_->SetEnabled(false);
  EXPECT_EQ(button_->Mesh().VertexCount(), 0);
  engine::ui::PixelImage img;
  engine::ui::UiRenderer::Render(*engine_, img, {9, 9, 9, 255});
  // Looks at the red byte of each RGBA pixel, the channel in which the button's red would differ
  // most from the background's 9.
  for (size_t i = 0; i < img.rgba.size(); i += 4) ASSERT_EQ(img.rgba[i], 9) << "pixel " << i / 4;
}

// ---------------------------------------------------------------- relays

TEST_F(UiComponentsTest, PointerRelaysCallTheLatestCallbackAndNothingWhenAbsent) {
  auto& img = Box(*root_, "Relay", 0, 0, 100, 100);
  auto& downUp = img.Owner().AddComponent<ui::PointerDownUpEvents>();
  auto& dragDrop = img.Owner().AddComponent<ui::DragDropEvents>();
  // Spans x from 150 to 200, so a release at x = 160 lands on it, while the drag source ends at
  // 100.
  auto& target = Box(*root_, "Target", 150, 0, 50, 50).Owner().AddComponent<ui::DragDropEvents>();
  std::vector<std::string> seen;
  auto note = [&](std::string what) {
    // The label is captured by value because the parameter is gone once `note` returns; `seen` is
    // shared by reference so that all callbacks write one common order.
    return [&seen, what](PointerEvent& e) {
      seen.push_back(what + "@" + std::to_string(int(e.position.x)));
    };
  };

  // Absent fields: the events arrive and nothing happens.
  Ui().PointerDown(0, {10, 10});
  Ui().PointerMove(0, {30, 10});
  Ui().PointerUp(0, {160, 10});
  EXPECT_TRUE(seen.empty());

  downUp.OnPointerDownAction = note("old down");
  // The field holds a single callback, so this assignment replaces the former one and "old down"
  // must never show up in the list.
  downUp.OnPointerDownAction = note("down");
  downUp.OnPointerUpAction = note("up");
  dragDrop.OnBeginDragAction = note("begin");
  dragDrop.OnDragAction = note("drag");
  dragDrop.OnEndDragAction = note("end");
  dragDrop.OnPointerClickAction = note("click");
  target.OnDropAction = note("drop");
  // The first press and release stay in place and make a click. The second moves 20 pixels, so it
  // becomes a drag with no click at its end.
  Ui().PointerDown(0, {10, 10});
  Ui().PointerUp(0, {10, 10});
  Ui().PointerDown(0, {10, 10});
  Ui().PointerMove(0, {30, 10});
  Ui().PointerUp(0, {160, 10});
  // One move delivers both begin and drag, each with the move's position (30) and not that of the
  // press (10). On release the order is up on the source, drop on the target, then end on the
  // source.
  EXPECT_THAT(seen, ::testing::ElementsAre("down@10", "up@10", "click@10", "down@10", "begin@30",
                                           "drag@30", "up@160", "drop@160", "end@160"));
  // The handlers are public: calling one fires its callback.
  seen.clear();
  auto e = std::make_shared<PointerEvent>();
  e->position = {7, 7};
  downUp.OnPointerUp(*e);
  EXPECT_THAT(seen, ::testing::ElementsAre("up@7"));
}

TEST_F(UiComponentsTest, DestroyedPointerRelaysDropTheirCallbacks) {
  auto handle =
      engine_->CreateSceneObjectPtr("Relays");  // keeps the shells readable after the destroy
  auto& o = *handle;
  auto& dragDrop = o.AddComponent<ui::DragDropEvents>();
  auto& downUp = o.AddComponent<ui::PointerDownUpEvents>();
  auto& enable = o.AddComponent<ui::HelperEnable>();
  // Serves as a counter: every callback that captures it adds one to use_count(), so a dropped
  // callback shows as a lower number.
  auto held = std::make_shared<int>(0);
  auto keep = [held](PointerEvent&) {};
  dragDrop.OnBeginDragAction = dragDrop.OnDragAction = dragDrop.OnEndDragAction =
      dragDrop.OnDropAction = dragDrop.OnPointerClickAction = keep;
  downUp.OnPointerDownAction = downUp.OnPointerUpAction = keep;
  std::vector<bool> reports;
  enable.act = [&reports, held](bool on) { reports.push_back(on); };
  EXPECT_EQ(held.use_count(), 1 + 1 + 7 + 1);  // itself, `keep`, the seven fields, act
  engine_->Destroy(o);
  // The callbacks are checked only after a frame, once the destroy has been carried out.
  Frames(1);
  EXPECT_FALSE(dragDrop.OnBeginDragAction || dragDrop.OnDragAction || dragDrop.OnEndDragAction ||
               dragDrop.OnDropAction || dragDrop.OnPointerClickAction);
  EXPECT_FALSE(downUp.OnPointerDownAction || downUp.OnPointerUpAction);
  // What is left is `held` itself, `keep`, and the copy inside enable.act; the seven relay fields
  // gave theirs up.
  EXPECT_EQ(held.use_count(), 1 + 1 + 1);
  EXPECT_TRUE(enable.act) << "the other relays keep theirs while the component lives";
  // Holds just one entry because the component's first enable came before act was set.
  EXPECT_THAT(reports, ::testing::ElementsAre(false)) << "the disable on destroy is reported";
}

TEST_F(UiComponentsTest, LifecycleRelaysReportHooksOnlyWhileSet) {
  auto& o = engine_->CreateSceneObject("Hooks");
  auto& enable = o.AddComponent<ui::HelperEnable>();  // its first enable is before any act
  auto& update = o.AddComponent<ui::HelperUpdate>();
  auto& late = o.AddComponent<ui::HelperLateUpdate>();
  auto& fixed = o.AddComponent<ui::HelperFixUpdate>();
  auto& message = o.AddComponent<ui::ReceiveMessage>();
  std::vector<std::string> j;
  Frames(1);  // absent fields: nothing
  enable.act = [&](bool on) { j.push_back(on ? "enable" : "disable"); };
  update.act = [&] { j.push_back("update"); };
  late.act = [&] { j.push_back("late"); };
  fixed.act = [&] { j.push_back("fixed"); };
  message.OnAction = [&](std::string s) { j.push_back("message " + s); };
  // Long enough for one fixed step, which runs ahead of the frame's update and late update; the
  // expected list relies on that order.
  engine_->Step(0.02);  // one fixed step due
  message.OnMessage("hi");
  o.SetActive(false);
  o.SetActive(true);
  enable.SetEnabled(false);
  // The last three entries come from the object going inactive, from its coming back, and from the
  // component alone being disabled.
  EXPECT_THAT(j, ::testing::ElementsAre("fixed", "update", "late", "message hi", "disable",
                                        "enable", "disable"));
  message.OnAction = nullptr;
  message.OnMessage("nobody");  // absent: nothing
}

TEST_F(UiComponentsTest, DontDestroyObjectKeepsItsObjectAcrossSceneLoads) {
  // The scene builds nothing, so whether an object is alive after the load depends only on the
  // load itself.
  engine_->RegisterScene("Next", [](engine::Engine&) {});
  // Both objects are held by pointer, so IsAlive() can still be asked after the load has destroyed
  // one.
  auto kept = engine_->CreateSceneObjectPtr("Kept");
  kept->AddComponent<ui::DontDestroyObject>();
  auto gone = engine_->CreateSceneObjectPtr("Gone");
  engine_->LoadScene("Next");
  Frames(1);
  EXPECT_TRUE(kept->IsAlive());
  EXPECT_FALSE(gone->IsAlive());
}

// ---------------------------------------------------------------- extended controls

TEST_F(UiComponentsTest, ScrollRectExDragFunctionsConsumeEachEventOnItsOwn) {
  auto& viewImg = Box(*root_, "View", 0, 0, 100, 50);
  auto& view = viewImg.Owner().AddComponent<ui::ScrollRectEx>();
  auto& content = engine_->CreateSceneObject("Content").AddComponent<UiRect>();
  content.SetParent(&viewImg.Rect());
  content.anchorMin = {0, 1};
  content.anchorMax = {1, 1};
  content.pivot = {0, 1};
  // Both vertical anchors are at the top, so 200 is the full height. In a view 50 high that leaves
  // 150 to scroll, and the 30 moved below never meets the clamp.
  content.sizeDelta = {0, 200};
  view.SetContent(&content);
  view.movement = engine::ui::ScrollMovement::Clamped;
  std::vector<std::string> j;
  // Builds a callback that notes its name and returns the given flag; returning true keeps the
  // event from the scroll view's own handling.
  auto func = [&](const char* what, bool consume) {
    return [&j, what, consume](PointerEvent&) {
      j.push_back(what);
      return consume;
    };
  };
  // Drags from y = 5 through 20 to 35 and reports whether the view was dragging between the two
  // moves. Content that follows ends at 35 - 5 = 30, counted from the press and not from the first
  // move.
  auto drag = [&] {
    Ui().PointerDown(0, {50, 5});
    Ui().PointerMove(0, {50, 20});
    bool during = view.Dragging();
    Ui().PointerMove(0, {50, 35});
    Ui().PointerUp(0, {50, 35});
    return during;
  };

  struct Case {
    const char* name;
    bool consumeBegin, consumeDrag, consumeEnd;
    float moved;         // content's y after one drag from 5 to 35
    bool seenDragging;   // the scroll view was dragging between moves
    bool stillDragging;  // after the end
  };
  const Case cases[] = {
      {"nothing consumed", false, false, false, 30, true, false},
      {"every drag consumed: no scrolling, begin and end still handled", false, true, false, 0,
       true, false},
      {"begin consumed: the view never starts", true, false, false, 0, false, false},
      {"end consumed: the view goes on thinking it drags", false, false, true, 30, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    content.anchoredPosition = {0, 0};
    // The callback must go first: one that still consumed the event would keep the OnEndDrag below
    // from ending a drag left over from an earlier row.
    view.OnEndDragFunc = nullptr;
    if (view.Dragging()) {
      PointerEvent e;
      view.OnEndDrag(e);
    }
    j.clear();
    view.OnBeginDragFunc = func("begin", c.consumeBegin);
    view.OnDragFunc = func("drag", c.consumeDrag);
    view.OnEndDragFunc = func("end", c.consumeEnd);
    EXPECT_EQ(drag(), c.seenDragging);
    EXPECT_FLOAT_EQ(content.anchoredPosition.y, c.moved);
    EXPECT_EQ(view.Dragging(), c.stillDragging);
    // The list is the same in all rows: consuming one event changes what the view does, but the
    // other callbacks are still called. "drag" appears twice, once per move.
    EXPECT_THAT(j, ::testing::ElementsAre("begin", "drag", "drag", "end"));
  }
}

TEST_F(UiComponentsTest, SliderExImmediateValueIsClampedAndSilent) {
  auto& s = Box(*root_, "Slider", 0, 0, 100, 20).Owner().AddComponent<ui::SliderEx>();
  s.SetRange(0, 10);
  int events = 0;
  s.onValueChanged.AddListener([&](float) { ++events; });
  struct Case {
    float set;
    bool whole;
    float expect;
  };
  for (const Case& c : {Case{4.5f, false, 4.5f}, Case{25.f, false, 10.f}, Case{-1.f, false, 0.f},
                        Case{3.4f, true, 3.f}}) {
    SCOPED_TRACE(c.set);
    // Done before the counter is reset, so an event raised by switching the rounding mode itself
    // would not be counted against SetImmediateValue.
    s.SetWholeNumbers(c.whole);
    events = 0;
    s.SetImmediateValue(c.set);
    EXPECT_EQ(s.immediateValue(), c.expect);
    EXPECT_EQ(events, 0);
  }
  // The counter-check: an ordinary change from 3 to 7 does raise the event, so the zeros above
  // mean silence and not a missing listener.
  s.SetValue(7.f);
  EXPECT_EQ(events, 1);
}

// ---------------------------------------------------------------- movie playback

struct RecordingMoviePlayer : engine::MoviePlayer {
  // Playback that ends only when a test sets `done`, which makes the moment of completion exact
  // and free of any clock.
  struct Op : engine::AsyncWork {
    bool done = false;
    bool IsDone() const override { return done; }
  };
  // requests[i] and ops[i] belong to the same call, in the order the calls arrived.
  std::vector<engine::MovieRequest> requests;
  std::vector<std::shared_ptr<Op>> ops;
  std::shared_ptr<engine::AsyncWork> PlayFullScreen(const engine::MovieRequest& r) override {
    requests.push_back(r);
    ops.push_back(std::make_shared<Op>());
    // The caller and the list share one object, so setting `done` through `ops` is seen by whoever
    // waits on the returned work.
    return ops.back();
  }
};

class PlayVideoTest : public UiTest {
 protected:
  engine::EngineConfig Config() override {
    // The player is made here because the configuration needs it; the test keeps a share of the
    // same object to read requests and finish movies.
    player_ = std::make_shared<RecordingMoviePlayer>();
    engine::EngineConfig cfg;
    cfg.platformServices.moviePlayer = player_;
    return cfg;
  }
  std::vector<std::string> PlayLines() {
    std::vector<std::string> out;
    // rfind with position 0 can match only at the start, so this is a prefix test that leaves out
    // unrelated log lines.
    for (auto& t : log_->Texts())
      if (t.rfind("PlayMovie.", 0) == 0) out.push_back(t);
    return out;
  }
  std::shared_ptr<RecordingMoviePlayer> player_;
};

TEST_F(PlayVideoTest, EachPlayHasItsOwnObjectMovieAndOneEndCallback) {
  int firstEnds = 0, secondEnds = 0;
  auto& a = ui::PlayVideo::Play("a.mp4", [&] { ++firstEnds; });
  auto& b = ui::PlayVideo::Play("b.mp4", [&] { ++secondEnds; });
  ui::PlayVideo::Play("c.mp4", nullptr);  // no callback: plays and logs all the same
  EXPECT_NE(&a.Owner(), &b.Owner());
  EXPECT_EQ(a.videoName, "a.mp4");
  EXPECT_TRUE(player_->requests.empty()) << "playback starts with the start hook";
  Frames(1);
  // An ASSERT, since the checks below index the requests and later the ops.
  ASSERT_EQ(player_->requests.size(), 3u);
  EXPECT_EQ(player_->requests[1].name, "b.mp4");
  EXPECT_EQ(player_->requests[0].background, (Color32{0, 0, 0, 255}));
  EXPECT_EQ(player_->requests[0].controls, engine::MovieControls::Hidden);
  EXPECT_EQ(player_->requests[0].scaling, engine::MovieScaling::AspectFit);
  Frames(3);
  EXPECT_EQ(firstEnds + secondEnds, 0) << "the routine waits for the player";
  // The second movie ends first, which shows that each routine waits on its own work and not on
  // the order of the calls.
  player_->ops[1]->done = true;
  Frames(1);
  EXPECT_EQ(secondEnds, 1);
  EXPECT_EQ(firstEnds, 0);
  player_->ops[0]->done = true;
  player_->ops[2]->done = true;
  // More frames than one, so a callback that repeated after the end would push a count past 1;
  // secondEnds must also stay where it was.
  Frames(5);
  EXPECT_EQ(firstEnds, 1);
  EXPECT_EQ(secondEnds, 1);
  EXPECT_TRUE(a.IsAlive()) << "the object stays after playback";
  const auto lines = PlayLines();
  // Three starts and three ends: the movie without a callback is logged like the others.
  ASSERT_EQ(lines.size(), 6u);
  const std::regex start("PlayMovie\\.Start : [0-2][0-9]:[0-5][0-9]:[0-6][0-9]");
  const std::regex end("PlayMovie\\.End : [0-2][0-9]:[0-5][0-9]:[0-6][0-9]");
  // All three movies start in the same frame, before any is marked done, so the starts fill the
  // first three lines and the ends the last three.
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(std::regex_match(lines[size_t(i)], start)) << lines[size_t(i)];
  for (int i = 3; i < 6; ++i)
    EXPECT_TRUE(std::regex_match(lines[size_t(i)], end)) << lines[size_t(i)];
}

}  // namespace
}  // namespace eh::testing
