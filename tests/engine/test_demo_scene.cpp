// The demo's scene script (demo/scripts/SceneDemo.lua with its template), stepped in
// frames of 0.25 s: the pieces are where the sequence puts them, exactly, at chosen frames.
#include <gmock/gmock.h>

#include <fstream>
#include <sstream>

#include "SceneScriptFixture.h"
#include "engine/Tween.h"
#include "util/lua/UtilBinding.h"

namespace eh::engine::testing {
namespace {

using ::testing::ElementsAre;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The demo runs with every binding; the scene script uses the utilities' SetNumberId.
class DemoScene : public SceneScriptTest {
 protected:
  void SetUp() override {
    util::RegisterUtilBindings();
    SceneScriptTest::SetUp();
  }
};

TEST_F(DemoScene, MovesItsPiecesInSequence) {
  WriteAsset("templates/board.json", ReadFile(EH_DEMO_DIR "/package/templates/board.json"));
  env_->DoString(
      "SceneDemo = (function() " + ReadFile(EH_DEMO_DIR "/scripts/SceneDemo.lua") + " end)()",
      "SceneDemo");
  Run("demo = SceneDemo.Start(Record)");
  auto& red = engine_->Find("Red")->GetTransform();
  auto& blue = engine_->Find("Blue")->GetTransform();
  struct At {
    int frame;
    Vector3 red, blue;
  } checks[] = {
      {0, {-2, 0, 0}, {2, 0, 0}},        // built
      {1, {-0.5f, 0, 0}, {3.5f, 0, 0}},  // blue rides on red
      {4, {4, 0, 0}, {8, 0, 0}},
      {5, {4, 0, 0}, {7, 1.5f, 0}},  // blue climbs in red's space while red grows
      {6, {4, 0, 0}, {4, 4, 0}},
      {8, {4, -1, 0}, {4, 3, 0}},  // the board moves down with both
      {10, {4, -2, 0}, {4, 2, 0}},
      {12, {4, -2, 0}, {4, 2, 0}},  // over
  };
  int frame = 0;
  for (const auto& c : checks) {
    while (frame < c.frame) {
      engine_->Step(0.25);
      ++frame;
    }
    SCOPED_TRACE(c.frame);
    EXPECT_EQ(red.Position(), c.red) << math::ToString(red.Position());
    EXPECT_EQ(blue.Position(), c.blue) << math::ToString(blue.Position());
  }
  EXPECT_EQ(&blue.Parent()->Owner(), engine_->Find("Board"));
  EXPECT_EQ(red.LossyScale(), Vector3(2, 2, 2));
  EXPECT_THAT(
      records_,
      ElementsAre("built Board from the template with 2 pieces",
                  "red crossed to (4.00, 0.00, 0.00), blue rode along to (8.00, 0.00, 0.00)",
                  "blue climbed to (4.00, 4.00, 0.00) and is back on the board",
                  "board moved down: red at (4.00, -2.00, 0.00), blue at (4.00, 2.00, 0.00)"));
  EXPECT_EQ(engine_->Service<Tweens>().ActiveCount(), 0u);
}

}  // namespace
}  // namespace eh::engine::testing
