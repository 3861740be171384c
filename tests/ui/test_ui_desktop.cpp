// The desktop's movie player on real movie files made here with the ffmpeg command, and
// the desktop window under a display (Xvfb in ctest).
#include <gmock/gmock.h>

#include <SDL.h>

#include <cstdlib>

#include "engine/ui/Controls.h"
#include "engine/ui/UiRenderer.h"
#include "platform/desktop/DesktopMoviePlayer.h"
#include "platform/desktop/DesktopWindow.h"
#include "tests/common/TempDir.h"
#include "tests/ui/UiFixture.h"
#include "ui/PlayVideo.h"

namespace eh::testing {
namespace {

class DesktopMovieTest : public UiTest {
 protected:
  engine::EngineConfig Config() override {
    dir_ = std::make_unique<TempDir>("eh_movie_");
    engine::EngineConfig cfg;
    cfg.packagedAssetsDir = dir_->path();
    cfg.platformServices.moviePlayer = std::make_shared<platform::DesktopMoviePlayer>();
    return cfg;
  }
  // A test-pattern movie of `seconds` at 30 frames a second.
  void MakeMovie(const std::string& name, int seconds) {
    const std::string cmd =
        "ffmpeg -loglevel error -y -f lavfi -i testsrc=duration=" + std::to_string(seconds) +
        ":size=64x48:rate=30 -c:v mpeg4 -pix_fmt yuv420p '" + (dir_->path() / name).string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  std::unique_ptr<TempDir> dir_;
};

TEST_F(DesktopMovieTest, PlaybackFollowsTheFrameClockAndShowsTheMovie) {
  MakeMovie("two.mp4", 2);
  Ui().SetScreenSize({128, 128});
  double endedAt = -1;
  ui::PlayVideo::Play("two.mp4", [&] { endedAt = engine_->Time(); });
  const double dt = 1.0 / 30;
  engine_->Step(dt);  // the start hook: playback begins at this frame's time
  const double started = engine_->Time();
  engine::ui::PixelImage img;
  int frames = 0;
  bool sawMovie = false;
  while (endedAt < 0 && frames < 200) {
    engine_->Step(dt);
    ++frames;
    if (frames == 30) {
      engine::ui::UiRenderer::Render(*engine_, img, {0, 0, 255, 255});
      // Fitted 64x48 -> 128x96: black bars above and below, the pattern between.
      EXPECT_EQ(img.At(64, 2)[2], 0) << "the movie's black background, not the clear colour";
      const uint8_t* mid = img.At(64, 64);
      sawMovie = mid[0] + mid[1] + mid[2] > 0;
    }
  }
  EXPECT_TRUE(sawMovie);
  EXPECT_GE(endedAt - started, 2.0 - 1e-6);
  EXPECT_LE(endedAt - started, 2.0 + dt + 1e-6);
  engine::ui::UiRenderer::Render(*engine_, img, {0, 0, 255, 255});
  EXPECT_EQ(img.At(64, 64)[2], 255) << "after the end the screen is the UI's again";
}

TEST_F(DesktopMovieTest, TwoMoviesInOneFrameAndAMissingFileEachEndOnce) {
  MakeMovie("one.mp4", 1);
  int a = 0, b = 0, missing = 0;
  ui::PlayVideo::Play("one.mp4", [&] { ++a; });
  ui::PlayVideo::Play((dir_->path() / "one.mp4").string(),
                      [&] { ++b; });  // absolute names work too
  ui::PlayVideo::Play("nowhere.mp4", [&] { ++missing; });
  Frames(2, 1.0 / 30);
  EXPECT_EQ(missing, 1);
  EXPECT_TRUE(log_->ContainsSubstring("Movie 'nowhere.mp4' cannot be played: " +
                                      (dir_->path() / "nowhere.mp4").string()));
  EXPECT_EQ(a + b, 0);
  Frames(40, 1.0 / 30);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(missing, 1);
  int ends = 0;
  for (auto& t : log_->Texts()) ends += t.rfind("PlayMovie.End : ", 0) == 0;
  EXPECT_EQ(ends, 3);
}

// Needs a display: ctest runs this binary under xvfb-run.
TEST(DesktopWindowTest, ShowsFramesAndTurnsClicksIntoPointerEvents) {
  if (!std::getenv("DISPLAY") && !std::getenv("SDL_VIDEODRIVER")) GTEST_SKIP() << "no display";
  engine::Engine engine({});
  auto& ui = engine.Service<engine::ui::UiSystem>();
  ui.SetScreenSize({64, 64});
  auto& surface = engine.CreateSceneObject("Surface").AddComponent<engine::ui::UiSurface>();
  auto& r = engine.CreateSceneObject("Button").AddComponent<engine::ui::UiRect>();
  r.SetParent(&surface.Rect());
  r.anchorMin = r.anchorMax = r.pivot = {0, 0};
  r.sizeDelta = {32, 32};  // the lower-left quarter
  r.Owner().AddComponent<engine::ui::Image>();
  int clicks = 0;
  r.Owner().AddComponent<engine::ui::Button>().onClick.AddListener([&] { ++clicks; });

  platform::DesktopWindow window("emberhost test", 64, 64);
  engine::ui::PixelImage img;
  engine::ui::UiRenderer::Render(engine, img);
  window.Present(img);
  auto click = [&](int x, int y) {
    for (auto type : {SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP}) {
      SDL_Event e{};
      e.type = type;
      e.button.windowID = window.Id();
      e.button.button = SDL_BUTTON_LEFT;
      e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
      e.button.x = x;
      e.button.y = y;
      ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
    }
  };
  click(10, 54);  // window y runs downwards: near the bottom is the button
  EXPECT_TRUE(window.PumpEvents(ui));
  EXPECT_EQ(clicks, 1);
  click(10, 10);  // the upper-left quarter: nothing there
  EXPECT_TRUE(window.PumpEvents(ui));
  EXPECT_EQ(clicks, 1);
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  SDL_PushEvent(&quit);
  EXPECT_FALSE(window.PumpEvents(ui));
}

}  // namespace
}  // namespace eh::testing
