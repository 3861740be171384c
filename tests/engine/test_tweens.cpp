// Tweens stepped with explicit frame times: curves, delays, loops, sequences, kill with
// and without completing, identifiers, pause, and a destroyed target.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/Tween.h"
#include "tests/engine/EngineFixture.h"
#include "util/TweenExtensions.h"

namespace eh::engine::testing {
namespace {

using ::testing::ElementsAre;
using util::TweenExtensions;

// Builds tweens through the engine's Tweens service, advances them with Frames(count, seconds),
// and checks the values they write, how often their callbacks run and whether they are still
// active. Num makes the usual subject: a linear tween that writes into a double owned by the test,
// so the expected values are plain fractions of the range. Frame times are mostly 0.25 s, which
// binary floating point holds exactly, and this is what lets the tests compare with == instead of
// a tolerance.
class TweenTest : public EngineTest {
 protected:
  Tweens& Tw() { return engine_->Service<Tweens>(); }
  // The setter keeps the raw pointer, so the double must outlive every frame in which the tween
  // can still write. With 0 to 10 over 1 s, one frame of 0.25 s writes 2.5.
  std::shared_ptr<Tweener<double>> Num(double* v, double from, double to, double d) {
    auto t = Tw().Number(from, to, d, [v](const double& x) { *v = x; });
    t->SetEase(Ease::Linear);
    return t;
  }
};

TEST_F(TweenTest, EasingCurvesStartAtZeroAndEndAtOne) {
  // Casting the index reaches every curve only while the enum's values run from 0 to kEaseCount -
  // 1 without gaps.
  for (int i = 0; i < kEaseCount; ++i) {
    auto e = static_cast<Ease>(i);
    SCOPED_TRACE(EaseName(e));
    EXPECT_NEAR(EaseValue(e, 0), 0, 1e-9);
    EXPECT_NEAR(EaseValue(e, 1), 1, 1e-9);
    // No jump at the middle (InOutCirc is steep there, hence the loose bound).
    EXPECT_NEAR(EaseValue(e, 0.5 - 1e-9), EaseValue(e, 0.5 + 1e-9), 1e-3);
  }
  // By hand: 0.5^2 = 0.25, 1 - 0.5^2 = 0.75, and 4 * 0.25^3 = 0.0625 for the first half of the
  // cubic.
  EXPECT_DOUBLE_EQ(EaseValue(Ease::InQuad, 0.5), 0.25);
  EXPECT_DOUBLE_EQ(EaseValue(Ease::OutQuad, 0.5), 0.75);
  EXPECT_DOUBLE_EQ(EaseValue(Ease::InOutCubic, 0.25), 0.0625);
  EXPECT_LT(EaseValue(Ease::InBack, 0.2), 0);   // backs off first
  EXPECT_GT(EaseValue(Ease::OutBack, 0.8), 1);  // overshoots
}

TEST_F(TweenTest, DelayLoopsAndCompletion) {
  struct Case {
    LoopMode mode;
    std::vector<double> want;  // after each frame of 0.25 s
  } cases[] = {
      // delay 0.25, two loops of 1 s; a restart shows the start at the loop's end
      {LoopMode::Restart, {0, 0.25, 0.5, 0.75, 0, 0.25, 0.5, 0.75, 1, 1, 1}},
      {LoopMode::BackAndForth, {0, 0.25, 0.5, 0.75, 1, 0.75, 0.5, 0.25, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    double v = -1;
    int completes = 0;
    auto t = Num(&v, 0, 1, 1.0);
    t->SetDelay(0.25).SetLoops(2, c.mode).OnComplete([&] { ++completes; });
    std::vector<double> seen;
    // Frame 1 is used up by the delay, frame 5 ends the first loop and frame 9 the second. The two
    // frames after that show that the value stays put and completion is not reported again.
    for (size_t i = 0; i < c.want.size(); ++i) {
      Frames(1, 0.25);
      // The -1 set above survives as long as the tween has written nothing, so a delay that writes
      // nothing and one that writes the start value both count as 0.
      seen.push_back(v < 0 ? 0 : v);
    }
    EXPECT_EQ(seen, c.want);
    EXPECT_EQ(completes, 1);
    EXPECT_FALSE(t->IsActive());
  }
}

TEST_F(TweenTest, ALongFrameJumpsOverLoopsAndCompletesOnce) {
  double v = 0;
  int completes = 0;
  auto t = Num(&v, 0, 10, 1.0);
  // Three loops take 3 s of the 10 s frame. An odd count ends at 10 in either loop mode.
  t->SetLoops(3).OnComplete([&] { ++completes; });
  Frames(1, 10.0);
  EXPECT_EQ(v, 10);
  EXPECT_EQ(completes, 1);
}

TEST_F(TweenTest, SequencesAppendJoinInsertAndCallbacks) {
  auto& obj = engine_->CreateSceneObject("mover");
  auto& tr = obj.GetTransform();
  std::vector<std::string> events;
  auto seq = Tw().NewSequence();
  auto move = Tw().Position(tr, {4, 0, 0}, 1.0);
  move->SetEase(Ease::Linear);
  auto scale = Tw().Scale(tr, {3, 3, 3}, 1.0);
  scale->SetEase(Ease::Linear);
  // Its start must be read when it begins, not here where the object is still at the origin:
  // otherwise frame 7, halfway through, would show (2, 1, 0) instead of (4, 1, 0).
  auto up = Tw().Position(tr, {4, 2, 0}, 0.5);
  up->SetEase(Ease::Linear);
  seq->AppendCallback([&] { events.push_back("start " + std::to_string(engine_->FrameCount())); })
      .Append(move)
      .Join(scale)
      .AppendInterval(0.5)
      .Append(up)
      .InsertCallback(0.5,
                      [&] { events.push_back("half " + std::to_string(engine_->FrameCount())); })
      .OnComplete([&] { events.push_back("done " + std::to_string(engine_->FrameCount())); });
  // Move and scale share 0 to 1 s, the interval lasts until 1.5 s and the second move until 2 s,
  // which is frame 8.
  EXPECT_DOUBLE_EQ(seq->Duration(), 2.0);
  struct At {
    int frame;
    Vector3 pos;
    float scale;
  } checks[] = {{1, {1, 0, 0}, 1.5f}, {2, {2, 0, 0}, 2.f}, {4, {4, 0, 0}, 3.f},
                {6, {4, 0, 0}, 3.f},  {7, {4, 1, 0}, 3.f}, {8, {4, 2, 0}, 3.f}};
  int frame = 0;
  for (const auto& c : checks) {
    while (frame < c.frame) {
      Frames(1, 0.25);
      ++frame;
    }
    SCOPED_TRACE(c.frame);
    EXPECT_EQ(tr.LocalPosition(), c.pos) << math::ToString(tr.LocalPosition());
    EXPECT_EQ(tr.LocalScale().x, c.scale);
  }
  EXPECT_THAT(events, ElementsAre("start 1", "half 2", "done 8"));
  EXPECT_FALSE(seq->IsActive());
  EXPECT_THROW(seq->Append(move), std::invalid_argument);  // in a sequence already
}

TEST_F(TweenTest, KillWithAndWithoutCompletingByIdentifier) {
  double a = 0, b = 0, c = 0;
  int aDone = 0, bDone = 0;
  auto ta = Num(&a, 0, 10, 1.0);
  ta->SetNumberId(5).OnComplete([&] { ++aDone; });
  auto tb = Num(&b, 0, 10, 1.0);
  tb->SetNumberId(5).OnComplete([&] { ++bDone; });
  auto tc = Num(&c, 0, 10, 1.0);
  TweenExtensions::SetStringId(tc, "5");
  Frames(1, 0.25);
  // The integer 5 and the text "5" are different identifiers.
  EXPECT_TRUE(TweenExtensions::IsTweeningNumgberId(5));
  EXPECT_TRUE(TweenExtensions::IsTweeningStringId("5"));
  EXPECT_FALSE(TweenExtensions::IsTweeningStringId("6"));
  EXPECT_EQ(TweenExtensions::KillNumgberId(7), 0);
  tc->Pause();
  EXPECT_TRUE(TweenExtensions::IsTweeningStringId("5"));
  EXPECT_FALSE(TweenExtensions::IsTweeningStringId("5", true));  // paused
  ta->Pause();
  EXPECT_EQ(TweenExtensions::KillNumgberId(5, true), 2);
  EXPECT_EQ(a, 10);  // brought to the end, even while paused
  EXPECT_EQ(b, 10);
  EXPECT_EQ(aDone + bDone, 2);
  EXPECT_FALSE(TweenExtensions::IsTweeningNumgberId(5));
  // Paused tweens are killed and counted too.
  EXPECT_EQ(TweenExtensions::KillStringId("5"), 1);
  EXPECT_EQ(c, 2.5);  // stopped where it was
  Frames(1, 0.25);
  EXPECT_EQ(c, 2.5);
  EXPECT_EQ(TweenExtensions::KillStringId("5"), 0);
}

TEST_F(TweenTest, ATweenOnADestroyedObjectStopsWithoutError) {
  auto& obj = engine_->CreateSceneObject("gone");
  int completes = 0;
  auto t = Tw().Position(obj.GetTransform(), {1, 1, 1}, 1.0);
  t->OnComplete([&] { ++completes; });
  Frames(1, 0.25);
  engine_->Destroy(obj);
  // Together with the frame before, this is 1.25 s, longer than the tween, so a live target would
  // have let it complete.
  Frames(4, 0.25);
  EXPECT_FALSE(t->IsActive());
  EXPECT_EQ(completes, 0);
  EXPECT_TRUE(log_->Texts(LogLevel::Error).empty());
  EXPECT_EQ(Tw().ActiveCount(), 0u);
}

TEST_F(TweenTest, EndlessLoopsCompleteAtTheEndOfTheirLoopWhenKilled) {
  double v = 0;
  auto t = Num(&v, 0, 8, 1.0);
  t->SetLoops(-1, LoopMode::BackAndForth);
  Frames(5, 0.25);  // second pass, going back: 8 -> 6
  EXPECT_EQ(v, 6);
  t->Kill(true);
  EXPECT_EQ(v, 0);  // the end of a backward pass
  // An endless tween has no length from which a sequence could place what follows. SetLoops does
  // not answer a shared_ptr, hence shared_from_this.
  EXPECT_THROW(Tw().NewSequence()->Append(Num(&v, 0, 1, 1)->SetLoops(-1).shared_from_this()),
               std::invalid_argument);
}

}  // namespace
}  // namespace eh::engine::testing
