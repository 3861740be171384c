/*
 * Checks in which frame, and in what order, coroutine routines started by a component resume after
 * each kind of wait. A routine runs inside StartRoutine up to its first wait, and the engine's
 * frames carry it on from there. The tests start routines, step frames and compare the journal,
 * whose lines end in the frame number; 0 marks work done before the first step. Nested routines,
 * errors and the destruction of the owner are covered too, with the engine's log showing which
 * errors went uncaught.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "EngineFixture.h"
#include "engine/Routine.h"

namespace eh::engine {
namespace {

using ::testing::ElementsAre;
using testing::EngineTest;

// Has no behaviour of its own; it gives the routines an owner whose lifetime they share.
class Host : public Component {
  EH_COMPONENT(Host)
};

struct Journal {
  std::vector<std::string> lines;
  Engine* e;
  // Reads the frame count at the moment of the call, so e must be set before a routine marks
  // anything.
  void Mark(const std::string& s) { lines.push_back(s + "@" + std::to_string(e->FrameCount())); }
};

// Work that finishes when the test says so, which puts its end between two chosen frames.
class ManualOp : public AsyncWork {
 public:
  bool done = false;
  bool IsDone() const override { return done; }
};

class RoutineTest : public EngineTest {
 protected:
  void SetUp() override {
    // Comes first because the lines below already use engine_.
    EngineTest::SetUp();
    host_ = &engine_->CreateSceneObject("host").AddComponent<Host>();
    j_.e = engine_.get();
  }
  Host* host_;
  Journal j_;
};

TEST_F(RoutineTest, RunsAtOnceUntilItsFirstWaitThenOncePerFrame) {
  // The journal comes in as a parameter, not a capture: a coroutine keeps its parameters in its
  // own frame but reaches captures through the lambda object, which would then have to outlive it.
  auto r = [](Journal& j) -> Routine {
    j.Mark("a");
    co_await NextFrame{};
    j.Mark("b");
    co_await NextFrame{};
    j.Mark("c");
  };
  host_->StartRoutine(r(j_));
  EXPECT_THAT(j_.lines, ElementsAre("a@0"));
  Frames(3);
  EXPECT_THAT(j_.lines, ElementsAre("a@0", "b@1", "c@2"));
}

TEST_F(RoutineTest, WaitSecondsUsesTheFrameClock) {
  auto r = [](Journal& j) -> Routine {
    co_await WaitSeconds{0.5};
    j.Mark("half");
  };
  host_->StartRoutine(r(j_));
  // Four steps bring the clock to 0.4, short of the wait. The fifth reaches 0.5, and reaching the
  // time is enough.
  Frames(4, 0.1);
  EXPECT_TRUE(j_.lines.empty());
  Frames(1, 0.1);  // clock reads 0.5
  EXPECT_THAT(j_.lines, ElementsAre("half@5"));
}

// The flag changes only between frames. Set after frame 2, it ends the first wait in frame 3; the
// second wait then holds through frame 4 and ends in frame 5, once the flag is cleared.
TEST_F(RoutineTest, WaitUntilAndWaitWhileTestTheirPredicateEachFrame) {
  bool flag = false;
  auto r = [](Journal& j, bool& f) -> Routine {
    co_await WaitUntil{[&] { return f; }};
    j.Mark("until");
    co_await WaitWhile{[&] { return f; }};
    j.Mark("while");
  };
  host_->StartRoutine(r(j_, flag));
  Frames(2);
  flag = true;
  Frames(2);
  flag = false;
  Frames(1);
  EXPECT_THAT(j_.lines, ElementsAre("until@3", "while@5"));
}

TEST_F(RoutineTest, UntilDoneWaitsForAsyncWorkAcrossFrames) {
  auto op = std::make_shared<ManualOp>();
  auto r = [](Journal& j, std::shared_ptr<ManualOp> o) -> Routine {
    co_await UntilDone(o);
    j.Mark("done");
  };
  host_->StartRoutine(r(j_, op));
  Frames(3);
  EXPECT_TRUE(j_.lines.empty());
  // Nothing resumes at this point; the routine goes on when the next frame, the fourth, finds the
  // work done.
  op->done = true;
  Frames(1);
  EXPECT_THAT(j_.lines, ElementsAre("done@4"));
}

TEST_F(RoutineTest, EndOfFrameResumesAfterLateUpdateOfTheSameFrame) {
  struct Late : Component {
    EH_COMPONENT(Late)
    Journal* j;
    void LateUpdate() override { j->Mark("late"); }
  };
  auto& late = engine_->CreateSceneObject("late").AddComponent<Late>();
  late.j = &j_;
  Frames(1);
  j_.lines.clear();
  struct Starter : Component {
    EH_COMPONENT(Starter)
    Journal* j;
    static Routine R(Journal& jj) {
      co_await EndOfFrame{};
      jj.Mark("eof");
      // Begun while the end of frame 2 is being handled, this wait must not be met by that same
      // pass, so it resumes at the end of frame 3.
      co_await EndOfFrame{};
      jj.Mark("eof2");
    }
    void Update() override {
      if (!started) StartRoutine(R(*j));
      started = true;
    }
    bool started = false;
  };
  engine_->CreateSceneObject("s").AddComponent<Starter>().j = &j_;
  Frames(3);
  // Starter starts and first updates in frame 2.
  EXPECT_THAT(j_.lines, ElementsAre("late@2", "eof@2", "late@3", "eof2@3", "late@4"));
}

// A wait that is over at once still resumes on the frame after the one it began in,
// also when the routine began inside a hook that runs before the frame's routines (a
// wait begun there would otherwise be seen by this very frame's pass).
TEST_F(RoutineTest, WaitsBegunInsideAFrameResumeOnTheNextFrame) {
  // The moments at which a routine may begin. Each case uses one of them, and the expected frames
  // are the same for all.
  enum Hook { kStart, kFixed, kUpdate, kLate };
  struct Starter : Component {
    EH_COMPONENT(Starter)
    Hook hook = kUpdate;
    // Makes the wait on demand, since the WaitSpec is moved into the routine and the table's entry
    // serves again for the next hook.
    std::function<WaitSpec()> wait;
    Journal* j = nullptr;
    bool started = false;
    static Routine R(Journal& jj, WaitSpec w) {
      jj.Mark("began");
      co_await std::move(w);
      jj.Mark("resumed");
    }
    void Begin(Hook h) {
      // All four hooks call this. Only the chosen one gets through, and only once, as the update
      // hooks come round again in each frame.
      if (h != hook || started) return;
      started = true;
      StartRoutine(R(*j, wait()));
    }
    void Start() override { Begin(kStart); }
    void FixedUpdate() override { Begin(kFixed); }
    void Update() override { Begin(kUpdate); }
    void LateUpdate() override { Begin(kLate); }
  };
  auto done = std::make_shared<ManualOp>();
  done->done = true;
  struct Wait {
    const char* name;
    std::function<WaitSpec()> make;
  };
  const Wait waits[] = {
      {"next frame", [] { return WaitSpec{NextFrame{}}; }},
      {"no seconds", [] { return WaitSpec{WaitSeconds{0}}; }},
      {"until, true at once", [] { return WaitSpec{WaitUntil{[] { return true; }}}; }},
      {"while, false at once", [] { return WaitSpec{WaitWhile{[] { return false; }}}; }},
      {"async work done already", [done] { return WaitSpec{UntilDone(done)}; }},
  };
  const std::pair<Hook, const char*> hooks[] = {
      {kStart, "Start"}, {kFixed, "FixedUpdate"}, {kUpdate, "Update"}, {kLate, "LateUpdate"}};
  // Pairs each hook with each wait, 4 by 5, on one engine. The frame count keeps growing from case
  // to case, so the expected frames are computed from it.
  for (const auto& [hook, hookName] : hooks)
    for (const Wait& w : waits) {
      SCOPED_TRACE(std::string(hookName) + ", " + w.name);
      j_.lines.clear();
      auto& s = engine_->CreateSceneObject("s").AddComponent<Starter>();
      s.hook = hook;
      s.wait = w.make;
      s.j = &j_;
      const int64_t first = engine_->FrameCount() + 1;  // its Start and hooks run then
      // With a shorter step FixedUpdate might not run in the first frame, and the kFixed cases
      // would begin late. The third frame shows that nothing resumes twice.
      Frames(3, 0.02);                                  // a whole fixed step each frame
      EXPECT_THAT(j_.lines, ElementsAre("began@" + std::to_string(first),
                                        "resumed@" + std::to_string(first + 1)));
      // Removes this case's starter before the next one is made.
      engine_->Destroy(s.Owner());
    }
}

TEST_F(RoutineTest, FixedStepRunsAfterFixedUpdates) {
  auto r = [](Journal& j) -> Routine {
    co_await FixedStep{};
    j.Mark("fixed");
  };
  host_->StartRoutine(r(j_));
  // The 0.01 left over is carried into the next frame, where the sum of 0.02 makes a whole step,
  // hence "fixed@2".
  Frames(1, 0.01);  // not yet a whole fixed step (0.02)
  EXPECT_TRUE(j_.lines.empty());
  Frames(1, 0.01);
  EXPECT_THAT(j_.lines, ElementsAre("fixed@2"));
}

TEST_F(RoutineTest, ChildRoutineRunsToItsEndBeforeTheParentGoesOn) {
  struct R {
    static Routine Child(Journal& j) {
      j.Mark("child-a");
      co_await NextFrame{};
      j.Mark("child-b");
    }
    static Routine Parent(Journal& j) {
      j.Mark("parent-a");
      // The child starts at once, in frame 0, and the parent goes on in the very frame the child
      // ends: child-b and parent-b are both marked @1.
      co_await Child(j);
      j.Mark("parent-b");
    }
  };
  host_->StartRoutine(R::Parent(j_));
  Frames(2);
  EXPECT_THAT(j_.lines, ElementsAre("parent-a@0", "child-a@0", "child-b@1", "parent-b@1"));
}

TEST_F(RoutineTest, ChildErrorReachesTheParentWhichCanCatchIt) {
  struct R {
    static Routine Child() {
      co_await NextFrame{};
      throw std::runtime_error("child failed");
    }
    static Routine Parent(Journal& j) {
      try {
        // The child's exception is rethrown here, in the frame it was thrown, so an ordinary catch
        // works. Being caught, it leaves no entry in the error log.
        co_await Child();
      } catch (const std::exception& e) {
        j.Mark(std::string("caught ") + e.what());
      }
    }
  };
  host_->StartRoutine(R::Parent(j_));
  Frames(1);
  EXPECT_THAT(j_.lines, ElementsAre("caught child failed@1"));
  EXPECT_TRUE(log_->Texts(LogLevel::Error).empty());
}

// Bad fails in frame 1, yet Good, started after it, still ticks in that frame and the next two.
TEST_F(RoutineTest, UncaughtErrorIsLoggedAndEndsOnlyThatRoutine) {
  struct R {
    static Routine Bad(Journal& j) {
      co_await NextFrame{};
      throw std::runtime_error("routine failed");
      j.Mark("never");
    }
    static Routine Good(Journal& j) {
      for (int i = 0; i < 3; ++i) {
        co_await NextFrame{};
        j.Mark("tick");
      }
    }
  };
  host_->StartRoutine(R::Bad(j_));
  host_->StartRoutine(R::Good(j_));
  Frames(3);
  EXPECT_THAT(j_.lines, ElementsAre("tick@1", "tick@2", "tick@3"));
  EXPECT_EQ(log_->Texts(LogLevel::Error), std::vector<std::string>{"routine failed"});
}

// Here the error comes from the predicate and not from the routine's body. Each message is logged
// once over four frames, so a failed wait is dropped and not tested again.
TEST_F(RoutineTest, ThrowingPredicateIsLoggedAndEndsOnlyThatRoutine) {
  struct R {
    static Routine Until(Journal& j) {
      co_await WaitUntil{[]() -> bool { throw std::runtime_error("until failed"); }};
      j.Mark("never");
    }
    static Routine While(Journal& j) {
      co_await WaitWhile{[]() -> bool { throw std::runtime_error("while failed"); }};
      j.Mark("never");
    }
    static Routine Good(Journal& j) {
      for (int i = 0; i < 3; ++i) {
        co_await NextFrame{};
        j.Mark("tick");
      }
    }
  };
  host_->StartRoutine(R::Until(j_));
  host_->StartRoutine(R::While(j_));
  host_->StartRoutine(R::Good(j_));
  Frames(4);
  EXPECT_THAT(j_.lines, ElementsAre("tick@1", "tick@2", "tick@3"));
  EXPECT_THAT(log_->Texts(LogLevel::Error), ElementsAre("until failed", "while failed"));
}

TEST_F(RoutineTest, RoutinesEndWithTheirComponent) {
  // Lives inside the routine's frame. The loop there has no exit, so the flag can only be set when
  // the suspended coroutine itself is destroyed.
  struct Guarded {
    bool* destroyed;
    ~Guarded() { *destroyed = true; }
  };
  bool frameGone = false;
  auto r = [](Journal& j, bool* gone) -> Routine {
    Guarded g{gone};
    for (;;) {
      co_await NextFrame{};
      j.Mark("tick");
    }
  };
  host_->StartRoutine(r(j_, &frameGone));
  Frames(1);
  engine_->Destroy(host_->Owner());
  Frames(2);
  EXPECT_TRUE(frameGone);
  EXPECT_THAT(j_.lines, ElementsAre("tick@1"));
}

TEST_F(RoutineTest, StepsObjectRunsAsARoutine) {
  struct Steps : RoutineSteps {
    Journal* j;
    int i = 0;
    bool MoveNext() override {
      j->Mark("step" + std::to_string(i));
      // True means that a wait follows, so there are three steps: i becomes 1, 2 and then 3, which
      // ends the routine.
      return ++i <= 2;
    }
    WaitSpec Current() override {
      // MoveNext has already raised i, so 1 means the wait after step0. The one after step1 starts
      // at 0.02 s and is due at 0.07 s; frame 3 reads 0.06 and frame 4 reads 0.08, hence
      // "step2@4".
      if (i == 1) return NextFrame{};
      return WaitSeconds{0.05};
    }
    void Reset() override { i = 0; }
  };
  auto s = std::make_shared<Steps>();
  s->j = &j_;
  host_->StartRoutine(RunSteps(s));
  Frames(5, 0.02);
  EXPECT_THAT(j_.lines, ElementsAre("step0@0", "step1@1", "step2@4"));
}

}  // namespace
}  // namespace eh::engine
