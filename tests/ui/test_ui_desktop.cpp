// The desktop's movie player on real movie files made here with the ffmpeg command, and
// the desktop window under a display (Xvfb in ctest).
#include <gmock/gmock.h>

#include <SDL.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/Input.h"
#include "engine/ui/Controls.h"
#include "engine/ui/UiRenderer.h"
#include "platform/desktop/DesktopMoviePlayer.h"
#include "platform/desktop/DesktopWindow.h"
#include "tests/common/TempDir.h"
#include "tests/engine/ui/UiFixture.h"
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

// The screen shows one movie at a time: the second of one frame waits for the first, and
// each ends once, after its own full length.
TEST_F(DesktopMovieTest, TwoMoviesInOneFramePlayOneAfterTheOtherAndAMissingFileEndsAtOnce) {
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
  Frames(31, 1.0 / 30);  // the first movie's second is over
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 0);
  EXPECT_TRUE(engine_->Platform<engine::MoviePlayer>().Showing()) << "the second plays now";
  Frames(31, 1.0 / 30);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(missing, 1);
  EXPECT_FALSE(engine_->Platform<engine::MoviePlayer>().Showing());
  int ends = 0;
  for (auto& t : log_->Texts()) ends += t.rfind("PlayMovie.End : ", 0) == 0;
  EXPECT_EQ(ends, 3);
}

// Needs a display: ctest runs this binary under xvfb-run.
class DesktopWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY") && !std::getenv("SDL_VIDEODRIVER")) GTEST_SKIP() << "no display";
    ui_.SetScreenSize({64, 64});
    window_ = std::make_unique<platform::DesktopWindow>("emberhost test", 64, 64);
  }
  void Post(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError(); }
  void Mouse(uint32_t type, uint8_t button, int x, int y) {
    SDL_Event e{};
    e.type = type;
    if (type == SDL_MOUSEMOTION) {
      e.motion.windowID = window_->Id();
      e.motion.x = x;
      e.motion.y = y;
    } else {
      e.button.windowID = window_->Id();
      e.button.button = button;
      e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
      e.button.x = x;
      e.button.y = y;
    }
    Post(e);
  }
  void Key(uint32_t type, SDL_Keycode code, bool repeat = false) {
    SDL_Event e{};
    e.type = type;
    e.key.windowID = window_->Id();
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.repeat = repeat;
    e.key.keysym.sym = code;
    Post(e);
  }
  // Pumps the window, then runs a frame, which applies what the window queued.
  void PumpAndStep() {
    EXPECT_TRUE(window_->PumpEvents(ui_, input_));
    engine_.Step(1.0 / 30);
  }

  engine::Engine engine_{{}};
  engine::ui::UiSystem& ui_ = engine_.Service<engine::ui::UiSystem>();
  engine::Input& input_ = engine_.Service<engine::Input>();
  std::unique_ptr<platform::DesktopWindow> window_;
};

TEST_F(DesktopWindowTest, ShowsFramesAndTurnsClicksIntoTouchesThatPressTheUi) {
  auto& surface = engine_.CreateSceneObject("Surface").AddComponent<engine::ui::UiSurface>();
  auto& r = engine_.CreateSceneObject("Button").AddComponent<engine::ui::UiRect>();
  r.SetParent(&surface.Rect());
  r.anchorMin = r.anchorMax = r.pivot = {0, 0};
  r.sizeDelta = {32, 32};  // the lower-left quarter
  r.Owner().AddComponent<engine::ui::Image>();
  int clicks = 0;
  r.Owner().AddComponent<engine::ui::Button>().onClick.AddListener([&] { ++clicks; });
  engine::ui::PixelImage img;
  engine::ui::UiRenderer::Render(engine_, img);
  window_->Present(img);

  // Window y runs downwards: near the bottom is the button. Down and up in one pump: the
  // touch begins in one frame and ends in the next, as a quick tap on a phone does.
  Mouse(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 10, 54);
  Mouse(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 10, 54);
  PumpAndStep();
  ASSERT_EQ(input_.TouchCount(), 1);
  EXPECT_EQ(input_.GetTouch(0).id, platform::DesktopWindow::kLeftButtonTouch);
  EXPECT_EQ(input_.GetTouch(0).phase, engine::TouchPhase::Began);
  EXPECT_FLOAT_EQ(input_.GetTouch(0).position.x, 10.5f);
  EXPECT_FLOAT_EQ(input_.GetTouch(0).position.y, 9.5f);  // y up
  engine_.Step(1.0 / 30);
  ASSERT_EQ(input_.TouchCount(), 1);
  EXPECT_EQ(input_.GetTouch(0).phase, engine::TouchPhase::Ended);
  EXPECT_EQ(clicks, 1);

  // A drag: moves while the button is held are the touch's moves; motion without it is none.
  Mouse(SDL_MOUSEMOTION, 0, 20, 20);
  PumpAndStep();
  EXPECT_EQ(input_.TouchCount(), 0);
  Mouse(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 10, 10);  // the upper-left quarter: no button
  PumpAndStep();
  Mouse(SDL_MOUSEMOTION, 0, 14, 12);
  PumpAndStep();
  ASSERT_EQ(input_.TouchCount(), 1);
  EXPECT_EQ(input_.GetTouch(0).phase, engine::TouchPhase::Moved);
  EXPECT_FLOAT_EQ(input_.GetTouch(0).delta.x, 4.f);
  EXPECT_FLOAT_EQ(input_.GetTouch(0).delta.y, -2.f);
  Mouse(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 14, 12);
  PumpAndStep();
  EXPECT_EQ(input_.GetTouch(0).phase, engine::TouchPhase::Ended);
  EXPECT_EQ(clicks, 1);

  // A release whose press began outside the window is no touch.
  Mouse(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 10, 54);
  PumpAndStep();
  engine_.Step(1.0 / 30);
  EXPECT_EQ(input_.TouchCount(), 0);

  // The right button is no finger: the UI sees pointer 1, scripts see no touch.
  Mouse(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, 10, 54);
  EXPECT_TRUE(window_->PumpEvents(ui_, input_));
  EXPECT_NE(ui_.Pointer(1), nullptr);
  Mouse(SDL_MOUSEBUTTONUP, SDL_BUTTON_RIGHT, 10, 54);
  PumpAndStep();
  EXPECT_EQ(input_.TouchCount(), 0);
  EXPECT_EQ(ui_.Pointer(1), nullptr);

  SDL_Event quit{};
  quit.type = SDL_QUIT;
  Post(quit);
  EXPECT_FALSE(window_->PumpEvents(ui_, input_));
}

TEST_F(DesktopWindowTest, KeysAreHeldWhileDownAndEscapeIsTheBackKey) {
  Key(SDL_KEYDOWN, SDLK_SPACE);
  PumpAndStep();
  EXPECT_TRUE(input_.KeyDown("Space"));
  EXPECT_TRUE(input_.KeyHeld("Space"));
  Key(SDL_KEYDOWN, SDLK_SPACE, /*repeat=*/true);  // the system's auto-repeat
  PumpAndStep();
  EXPECT_FALSE(input_.KeyDown("Space"));
  EXPECT_TRUE(input_.KeyHeld("Space"));
  Key(SDL_KEYUP, SDLK_SPACE);
  PumpAndStep();
  EXPECT_TRUE(input_.KeyUp("Space"));
  EXPECT_FALSE(input_.KeyHeld("Space"));

  Key(SDL_KEYDOWN, SDLK_ESCAPE);
  Key(SDL_KEYUP, SDLK_ESCAPE);
  PumpAndStep();  // the input applies it in this frame; the engine has it from the next
  EXPECT_FALSE(input_.KeyHeld("Escape"));
  engine_.Step(1.0 / 30);
  EXPECT_TRUE(engine_.BackKeyDown());
  engine_.Step(1.0 / 30);
  EXPECT_FALSE(engine_.BackKeyDown());
}

// What the window shows: each quarter of the frame in its colour, channels in their
// order, stretched when the frame is smaller than the window.
TEST_F(DesktopWindowTest, PresentedFramesAppearInTheWindowScaledToIt) {
  struct Case {
    const char* name;
    int size;  // of the square frame; the window is 64 x 64
  };
  const Case cases[] = {{"the window's size", 64},
                        {"half of it, stretched", 32},
                        {"the window's size again, after a stretched one", 64}};
  const engine::ui::Color32 quarters[4] = {
      {220, 30, 10, 255}, {10, 200, 40, 255}, {20, 40, 230, 255}, {250, 250, 240, 255}};
  SDL_Surface* shown = SDL_GetWindowSurface(SDL_GetWindowFromID(window_->Id()));
  ASSERT_NE(shown, nullptr) << SDL_GetError();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine::ui::PixelImage frame(c.size, c.size);
    for (int y = 0; y < c.size; ++y)
      for (int x = 0; x < c.size; ++x) {
        const auto& q = quarters[(y < c.size / 2 ? 0 : 2) + (x < c.size / 2 ? 0 : 1)];
        uint8_t* px = frame.At(x, y);
        px[0] = q.r, px[1] = q.g, px[2] = q.b, px[3] = q.a;
      }
    window_->Present(frame);
    shown = SDL_GetWindowSurface(SDL_GetWindowFromID(window_->Id()));
    ASSERT_NE(shown, nullptr);
    ASSERT_EQ(SDL_LockSurface(shown), 0);
    const int bpp = shown->format->BytesPerPixel;
    for (int i = 0; i < 4; ++i) {
      // The middle of each quarter of the window.
      const int x = (i % 2) * 32 + 16, y = (i / 2) * 32 + 16;
      uint32_t value = 0;
      std::memcpy(&value, static_cast<uint8_t*>(shown->pixels) + y * shown->pitch + x * bpp,
                  static_cast<size_t>(bpp));
      uint8_t r, g, b;
      SDL_GetRGB(value, shown->format, &r, &g, &b);
      EXPECT_EQ((std::array<int, 3>{r, g, b}),
                (std::array<int, 3>{quarters[i].r, quarters[i].g, quarters[i].b}))
          << "quarter " << i;
    }
    SDL_UnlockSurface(shown);
  }
}

}  // namespace
}  // namespace eh::testing
