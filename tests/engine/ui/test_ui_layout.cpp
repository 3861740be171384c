// Rectangles, cameras and surfaces: where elements are, and how screen points reach them.
#include <gmock/gmock.h>

#include "engine/ui/HitPolygon.h"
#include "tests/engine/ui/UiFixture.h"

namespace eh::testing {
namespace {

using engine::ui::Camera;
using engine::ui::SurfaceMode;

// Checks layout, parenting, camera projection, screen-to-surface conversion and polygon hits
// against coordinates worked out by hand. The fixture supplies the surface, the child rectangles
// and the frames, on a screen of 200 x 100 pixels with its origin at the lower left. Most tests
// keep a table of named rows and set each row's values on live components before asking for a
// result. The camera and surface tests also send the result back the other way, so both directions
// have to agree.
struct LayoutCase {
  const char* name;
  glm::vec2 anchorMin, anchorMax, pivot, position, sizeDelta;
  glm::vec2 expectMin, expectSize;
};

TEST_F(UiTest, RectanglesFollowAnchorsPivotAndSizeInsideTheirParent) {
  // Parent: 100 x 50 with its lower-left corner at (20, 10) of a 200 x 100 screen.
  auto& root = Surface().Rect();
  auto& parent = Child(root, "Parent", 20, 10, 100, 50);
  // The size is the anchor span times the parent's size, plus sizeDelta. The pivot sits at the
  // anchor point plus the position, and the minimum lies pivot times size below it. For the
  // top-right row the anchor is (120, 60), position (-5, -5) moves the pivot to (115, 55), and
  // taking off 30 x 20 leaves (85, 35).
  const LayoutCase cases[] = {
      {"centred point anchor",
       {.5f, .5f},
       {.5f, .5f},
       {.5f, .5f},
       {0, 0},
       {10, 10},
       {65, 30},
       {10, 10}},
      {"stretched fills the parent",
       {0, 0},
       {1, 1},
       {.5f, .5f},
       {0, 0},
       {0, 0},
       {20, 10},
       {100, 50}},
      {"stretched with a margin",
       {0, 0},
       {1, 1},
       {.5f, .5f},
       {0, 0},
       {-20, -10},
       {30, 15},
       {80, 40}},
      {"top-right anchor, pivot at the top right",
       {1, 1},
       {1, 1},
       {1, 1},
       {-5, -5},
       {30, 20},
       {85, 35},
       {30, 20}},
      {"horizontal stretch, bottom", {0, 0}, {1, 0}, {.5f, 0}, {0, 2}, {0, 8}, {20, 12}, {100, 8}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& r = engine_->CreateSceneObject(c.name).AddComponent<UiRect>();
    r.SetParent(&parent);
    r.anchorMin = c.anchorMin;
    r.anchorMax = c.anchorMax;
    r.pivot = c.pivot;
    r.anchoredPosition = c.position;
    r.sizeDelta = c.sizeDelta;
    const auto a = r.SurfaceArea();
    EXPECT_FLOAT_EQ(a.min.x, c.expectMin.x);
    EXPECT_FLOAT_EQ(a.min.y, c.expectMin.y);
    EXPECT_FLOAT_EQ(a.size.x, c.expectSize.x);
    EXPECT_FLOAT_EQ(a.size.y, c.expectSize.y);
    // The surface is not on the direct parent but one level further up, so the lookup has to climb
    // the tree.
    EXPECT_EQ(r.Surface(), root.Owner().GetComponent<UiSurface>());
  }
}

TEST_F(UiTest, ParentsCannotFormACycleAndDestroyedChildrenLeaveTheTree) {
  auto& root = Surface().Rect();
  auto& a = Child(root, "A", 0, 0, 10, 10);
  auto& b = Child(a, "B", 0, 0, 10, 10);
  // b is a's child, which would make a loop of two, and a itself would make a loop of one. Both
  // must be refused.
  for (UiRect* ancestor : {&b, &a})
    EXPECT_THAT([&] { a.SetParent(ancestor); },
                ::testing::ThrowsMessage<std::invalid_argument>(
                    ::testing::HasSubstr("a rectangle cannot be its own ancestor")));
  // The list is checked before and after a frame: the child must be gone as soon as Destroy
  // returns, and the frame must not bring it back.
  engine_->Destroy(b.Owner());
  EXPECT_TRUE(a.Children().empty());
  Frames(1);
  EXPECT_TRUE(a.Children().empty());
}

TEST_F(UiTest, CamerasMapScreenPointsToWorldPointsAndBack) {
  auto& cam = engine_->CreateSceneObject("Camera").AddComponent<Camera>();
  cam.position = {1.f, 2.f, -10.f};
  cam.orthographicSize = 5.f;  // 10 world units over 100 pixels
  glm::vec3 w = cam.ScreenToWorldPoint({100.f, 50.f, 0.f});
  EXPECT_EQ(w, glm::vec3(1.f, 2.f, -10.f));
  // 50 pixels right of and above the centre at 0.1 units per pixel is 5 units, so x = 1 + 5 and y
  // = 2 + 5. The third value is a depth in front of the camera: z = -10 + 3.
  w = cam.ScreenToWorldPoint({150.f, 100.f, 3.f});
  EXPECT_FLOAT_EQ(w.x, 6.f);
  EXPECT_FLOAT_EQ(w.y, 7.f);
  EXPECT_FLOAT_EQ(w.z, -7.f);
  glm::vec3 s = cam.WorldToScreenPoint(w);
  EXPECT_NEAR(s.x, 150.f, 1e-3f);
  EXPECT_NEAR(s.y, 100.f, 1e-3f);
  EXPECT_NEAR(s.z, 3.f, 1e-4f);

  cam.orthographic = false;
  cam.fieldOfView = 90.f;  // half height = depth
  // At depth 4 the half height is 4 units for 50 pixels. The point lies 50 pixels from the centre
  // on both axes, so it moves 4 units on each.
  w = cam.ScreenToWorldPoint({150.f, 100.f, 4.f});
  EXPECT_NEAR(w.x, 1.f + 4.f, 1e-4f);
  EXPECT_NEAR(w.y, 2.f + 4.f, 1e-4f);
  s = cam.WorldToScreenPoint(w);
  EXPECT_NEAR(s.x, 150.f, 1e-3f);
  EXPECT_NEAR(s.y, 100.f, 1e-3f);
  // At depth 0 a perspective camera's every screen point is the camera itself.
  EXPECT_EQ(cam.ScreenToWorldPoint({0.f, 0.f, 0.f}), cam.position);
}

TEST_F(UiTest, ScreenPointsReachSurfacesInEveryMode) {
  auto& cam = engine_->CreateSceneObject("Camera").AddComponent<Camera>();
  cam.orthographicSize = 50.f;  // one world unit per pixel, screen centre at the origin
  struct Case {
    const char* name;
    SurfaceMode mode;
    bool orthographic;
    glm::vec2 screen, expect;
  };
  // The rows share one answer on purpose. In world mode, pixel (30, 40) is world point (-70, -10),
  // and taking off the surface's corner at (-100, -50) gives (30, 40) again.
  const Case cases[] = {
      {"overlay: pixels", SurfaceMode::ScreenOverlay, true, {30, 40}, {30, 40}},
      {"camera plane, orthographic", SurfaceMode::ScreenCamera, true, {30, 40}, {30, 40}},
      {"camera plane, perspective", SurfaceMode::ScreenCamera, false, {30, 40}, {30, 40}},
      // World: surface units are world units from (-100, -50) on the plane z = 0.
      {"world, orthographic", SurfaceMode::World, true, {30, 40}, {30, 40}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cam.orthographic = c.orthographic;
    auto& s = Surface(c.name);
    s.mode = c.mode;
    // The overlay row gets a camera and a placement too, and must ignore both: its points stay
    // pixels and its EventCamera stays null.
    s.SetCamera(&cam);
    s.size = {200.f, 100.f};
    s.placement = glm::mat4(1.f);
    s.placement[3] = glm::vec4(-100.f, -50.f, 0.f, 1.f);
    glm::vec2 out;
    // A fatal check, because out has no value to compare when the conversion fails.
    ASSERT_TRUE(s.ScreenToSurface(c.screen, out));
    EXPECT_NEAR(out.x, c.expect.x, 1e-2f);
    EXPECT_NEAR(out.y, c.expect.y, 1e-2f);
    const glm::vec3 back = s.SurfaceToScreen(glm::vec3(out, 0.f));
    EXPECT_NEAR(back.x, c.screen.x, 1e-2f);
    EXPECT_NEAR(back.y, c.screen.y, 1e-2f);
    EXPECT_EQ(s.EventCamera(), c.mode == SurfaceMode::ScreenOverlay ? nullptr : &cam);
    engine_->Destroy(s.Owner());
  }
  // A Camera still exists in the scene, but this surface was never given one and must not pick it
  // up by itself.
  auto& lost = Surface("No camera");
  lost.mode = SurfaceMode::World;
  glm::vec2 out;
  EXPECT_FALSE(lost.ScreenToSurface({1, 1}, out));
  EXPECT_EQ(lost.EventCamera(), nullptr);
}

TEST_F(UiTest, PolygonsContainPointsInTheirElementsSpace) {
  auto& surface = Surface();
  auto& r = Child(surface.Rect(), "Shape", 50, 20, 40, 40);  // pivot at its lower-left corner
  auto& poly = r.Owner().AddComponent<engine::ui::HitPolygon>();
  poly.points = {{0, 0}, {40, 0}, {0, 40}};  // the lower-left half of the square
  struct Case {
    const char* name;
    glm::vec2 offset;  // of the polygon, in the element's units
    float scale;       // of the surface in the world (1: on the screen)
    glm::vec2 world;
    bool inside;
  };
  // Relative to the element's corner at (50, 20), a point is inside while x + y <= 40 and neither
  // is negative. (70, 40) gives 20 + 20, exactly on the edge, which counts as inside. In the first
  // scaled row (195, 64) halves to (97.5, 32), which less the corner and the offset is (27.5, 2):
  // inside.
  const Case cases[] = {
      {"inside", {0, 0}, 1, {55, 25}, true},
      {"outside, in the rectangle", {0, 0}, 1, {85, 55}, false},
      {"on the edge", {0, 0}, 1, {70, 40}, true},
      {"left of the rectangle", {0, 0}, 1, {49, 25}, false},
      {"near a corner", {0, 0}, 1, {51, 59}, true},
      // Offset (20, 10): the triangle covers (20..60, 10..50) of the element.
      {"offset over a point right of the unmoved polygon", {20, 10}, 1, {95, 32}, true},
      {"offset away from a point of the unmoved polygon", {20, 10}, 1, {55, 25}, false},
      // On a surface scaled by 2 the element's lower-left corner is at (100, 40), and the
      // offset moves the polygon by (40, 20) of the world.
      {"offset on a scaled surface", {20, 10}, 2, {195, 64}, true},
      {"offset counted in world units", {20, 10}, 2, {130, 60}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    surface.mode = c.scale == 1 ? SurfaceMode::ScreenOverlay : SurfaceMode::World;
    surface.placement = glm::mat4(1.f);
    surface.placement[0].x = surface.placement[1].y = c.scale;
    poly.offset = c.offset;
    EXPECT_EQ(poly.ContainsPoint(c.world), c.inside);
  }
  // Back to the first row's setup, where (55, 25) is a hit, so the two misses below come only from
  // the disabled component and the missing third point.
  surface.mode = SurfaceMode::ScreenOverlay;
  poly.offset = {0, 0};
  poly.SetEnabled(false);
  EXPECT_FALSE(poly.ContainsPoint({55, 25}));
  poly.SetEnabled(true);
  poly.points.resize(2);
  EXPECT_FALSE(poly.ContainsPoint({55, 25}));
}

}  // namespace
}  // namespace eh::testing
