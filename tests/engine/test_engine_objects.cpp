/*
 * Pins down when component hooks run and how objects come and go, by stepping an engine a chosen
 * number of frames and comparing the exact order of journal entries. A Recorder appends one line
 * per hook to the fixture's journal_, which tests often clear after their set-up so that just the
 * hooks in question remain. Small components local to a test act from inside a frame, where a
 * scene load, for one, is put off to the frame's end instead of happening at once.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "EngineFixture.h"
#include "engine/Object.h"

namespace eh::engine {
namespace {

using ::testing::ElementsAre;
using testing::EngineTest;

// Records every hook it receives into a shared journal.
class Recorder : public Component {
  EH_COMPONENT(Recorder)
 public:
  explicit Recorder(std::vector<std::string>* j, std::string tag = "r") : j_(j), tag_(tag) {}
  void Awake() override { j_->push_back(tag_ + ".Awake"); }
  void OnEnable() override { j_->push_back(tag_ + ".OnEnable"); }
  void Start() override { j_->push_back(tag_ + ".Start"); }
  void Update() override { j_->push_back(tag_ + ".Update"); }
  void LateUpdate() override { j_->push_back(tag_ + ".LateUpdate"); }
  void OnDisable() override { j_->push_back(tag_ + ".OnDisable"); }
  void OnDestroy() override { j_->push_back(tag_ + ".OnDestroy"); }
  void OnApplicationPause(bool p) override { j_->push_back(tag_ + (p ? ".Pause" : ".Resume")); }
  void OnApplicationQuit() override { j_->push_back(tag_ + ".Quit"); }

 private:
  // Not owned. Destroy hooks write here too, even those run by the engine's teardown, so the
  // journal must outlive the engine.
  std::vector<std::string>* j_;
  std::string tag_;
};

// Fails in its first Update only. The two counters separate hooks entered from hooks finished, so
// after two frames calls is 2 and after is 1.
class Thrower : public Component {
  EH_COMPONENT(Thrower)
 public:
  int calls = 0;
  int after = 0;
  void Update() override {
    ++calls;
    if (calls == 1) throw std::runtime_error("boom in update");
    ++after;
  }
};

class Plain : public Component {
  EH_COMPONENT(Plain)
};

// Awake and OnEnable run inside AddComponent, before any frame. Start waits for the first frame
// and does not come again in the second.
TEST_F(EngineTest, StartRunsOnceBeforeTheFirstFrameHook) {
  auto& j = journal_;
  auto& obj = engine_->CreateSceneObject("a");
  obj.AddComponent<Recorder>(&j);
  EXPECT_THAT(j, ElementsAre("r.Awake", "r.OnEnable"));
  Frames(2);
  EXPECT_THAT(j, ElementsAre("r.Awake", "r.OnEnable", "r.Start", "r.Update", "r.LateUpdate",
                             "r.Update", "r.LateUpdate"));
}

TEST_F(EngineTest, ComponentAddedDuringAFrameStartsOnTheNextOne) {
  auto& j = journal_;
  struct Spawner : Component {
    EH_COMPONENT(Spawner)
    std::vector<std::string>* j;
    explicit Spawner(std::vector<std::string>* jj) : j(jj) {}
    void Update() override {
      // The count already reads 1 during the first frame, so the child is added in the middle of
      // that frame. Its Awake and OnEnable run right there, while Start and the updates wait for
      // frame 2.
      if (Owner().GetEngine().FrameCount() == 1) Owner().AddComponent<Recorder>(j, "child");
    }
  };
  engine_->CreateSceneObject("s").AddComponent<Spawner>(&j);
  Frames(1);
  EXPECT_THAT(j, ElementsAre("child.Awake", "child.OnEnable"));
  Frames(1);
  EXPECT_THAT(j, ElementsAre("child.Awake", "child.OnEnable", "child.Start", "child.Update",
                             "child.LateUpdate"));
}

TEST_F(EngineTest, DestroyIsDeferredButTheObjectIsAbsentAtOnce) {
  auto& j = journal_;
  struct Killer : Component {
    EH_COMPONENT(Killer)
    std::shared_ptr<SceneObject> victim;
    std::vector<std::string>* j;
    void Update() override {
      // Stays null until the test hands over a victim, so the killer's own first frame passes
      // without touching j or destroying anything.
      if (!victim) return;
      Owner().GetEngine().Destroy(*victim);
      j->push_back(std::string("alive=") + (victim->IsAlive() ? "1" : "0"));
      j->push_back(std::string("found=") + (Owner().GetEngine().Find("victim") ? "1" : "0"));
      // Without this the next Update would destroy the same object again.
      victim.reset();
    }
  };
  // Held by shared pointer, because the test still asks the object about its state after the
  // engine has destroyed it.
  auto victim = engine_->CreateSceneObjectPtr("victim");
  Frames(1);  // the victim has started
  auto& killer = engine_->CreateSceneObject("killer").AddComponent<Killer>();
  killer.j = &j;
  Frames(1);  // killer starts
  // Added after the killer, so the killer's Update comes first in the frame. Start still precedes
  // both, since pending starts run before the updates. The clear below drops this component's
  // Awake and OnEnable.
  victim->AddComponent<Recorder>(&j, "v");
  j.clear();
  killer.victim = victim;
  Frames(1);
  // The new component started, then its object was destroyed by an earlier Update: it
  // gets no Update of its own, and the destroy hooks run at the end of the frame.
  EXPECT_THAT(j, ElementsAre("v.Start", "alive=0", "found=0", "v.OnDisable", "v.OnDestroy"));
  EXPECT_FALSE(victim->IsAlive());
  EXPECT_EQ(victim->GetComponent("Recorder"), nullptr);
}

// The scene's own object and an unmarked one go with the old scene, while the marked one stays and
// simply carries on: its journal shows Update and LateUpdate, with no second Awake or Start.
TEST_F(EngineTest, PersistentObjectsSurviveASceneLoad) {
  auto& j = journal_;
  engine_->RegisterScene("first", [&](Engine& e) { e.CreateSceneObject("boot"); });
  engine_->RegisterScene("second", [&](Engine& e) { e.CreateSceneObject("level"); });
  engine_->LoadScene("first");
  auto& keep = engine_->CreateSceneObject("keep");
  keep.AddComponent<Recorder>(&j, "keep");
  engine_->PersistAcrossSceneLoads(keep);
  engine_->CreateSceneObject("drop").AddComponent<Recorder>(&j, "drop");
  Frames(1);
  j.clear();
  engine_->LoadScene("second");
  Frames(1);
  EXPECT_NE(engine_->Find("keep"), nullptr);
  EXPECT_NE(engine_->Find("level"), nullptr);
  EXPECT_EQ(engine_->Find("drop"), nullptr);
  EXPECT_EQ(engine_->Find("boot"), nullptr);
  // Between frames the load happens at once.
  EXPECT_THAT(j, ElementsAre("drop.OnDisable", "drop.OnDestroy", "keep.Update", "keep.LateUpdate"));
  EXPECT_EQ(engine_->SceneName(), "second");
  // An unknown name fails in the call itself, before any further frame is stepped.
  EXPECT_THAT([&] { engine_->LoadScene("nope"); },
              ::testing::ThrowsMessage<std::invalid_argument>(
                  ::testing::HasSubstr("scene not registered: nope")));
}

TEST_F(EngineTest, SceneLoadRequestedInAFrameHappensAtItsEnd) {
  struct Loader : Component {
    EH_COMPONENT(Loader)
    std::vector<std::string>* j;
    void Update() override {
      // Only a request at this point: the owner is still alive on the next line, and the scene's
      // builder runs after this hook, hence "still here=1" before "built".
      Owner().GetEngine().LoadScene("next");
      j->push_back(std::string("still here=") + (Owner().IsAlive() ? "1" : "0"));
    }
  };
  auto& j = journal_;
  engine_->RegisterScene("next", [&](Engine& e) {
    j.push_back("built");
    e.CreateSceneObject("n");
  });
  auto& l = engine_->CreateSceneObject("loader").AddComponent<Loader>();
  l.j = &j;
  Frames(1);
  EXPECT_THAT(j, ElementsAre("still here=1", "built"));
  EXPECT_EQ(engine_->Find("loader"), nullptr);
  EXPECT_NE(engine_->Find("n"), nullptr);
}

TEST_F(EngineTest, AnErrorInOneHookDoesNotStopTheFrameOrTheNextOne) {
  auto& obj = engine_->CreateSceneObject("t");
  // Added before the Recorder on the same object, so the count of two r.Update entries shows that
  // a throwing hook does not take its neighbours' updates with it.
  auto& bad = obj.AddComponent<Thrower>();
  auto& j = journal_;
  obj.AddComponent<Recorder>(&j);
  Frames(2);
  EXPECT_EQ(bad.calls, 2);
  EXPECT_EQ(bad.after, 1);  // the rest of the failing hook was skipped once
  EXPECT_EQ(log_->Texts(LogLevel::Error), std::vector<std::string>{"boom in update"});
  EXPECT_EQ(std::count(j.begin(), j.end(), "r.Update"), 2);
}

// Hooks follow the combined state of object and component, not each switch. Deactivating the
// object gives OnDisable, disabling the component after that gives nothing more, and OnEnable
// returns only once both are on again. Start is not repeated.
TEST_F(EngineTest, ActiveFlagAndEnabledDriveEnableDisableAndUpdates) {
  auto& j = journal_;
  auto& obj = engine_->CreateSceneObject("a");
  auto& r = obj.AddComponent<Recorder>(&j);
  Frames(1);
  j.clear();
  obj.SetActive(false);
  Frames(1);
  r.SetEnabled(false);
  obj.SetActive(true);  // still disabled itself: no OnEnable
  Frames(1);
  r.SetEnabled(true);
  Frames(1);
  EXPECT_THAT(j, ElementsAre("r.OnDisable", "r.OnEnable", "r.Update", "r.LateUpdate"));
}

// An inactive object still gives its new component Awake at once. OnEnable follows on activation,
// and Start waits for the next frame, however many frames passed before.
TEST_F(EngineTest, DisabledComponentStartsWhenFirstEnabled) {
  auto& j = journal_;
  auto& obj = engine_->CreateSceneObject("a");
  obj.SetActive(false);
  obj.AddComponent<Recorder>(&j);
  Frames(2);
  EXPECT_THAT(j, ElementsAre("r.Awake"));
  obj.SetActive(true);
  Frames(1);
  EXPECT_THAT(j, ElementsAre("r.Awake", "r.OnEnable", "r.Start", "r.Update", "r.LateUpdate"));
}

TEST_F(EngineTest, LookupsByTypeAndNameSkipDestroyedComponents) {
  auto holder = engine_->CreateSceneObjectPtr("a");  // the object outlives its destroy
  auto& obj = *holder;
  auto& p = obj.AddComponent<Plain>();
  EXPECT_EQ(obj.GetComponent<Plain>(), &p);
  EXPECT_EQ(obj.GetComponent("Plain"), &p);
  EXPECT_EQ(obj.GetComponent("Transform"), &obj.GetTransform());
  EXPECT_EQ(obj.GetComponent("Missing"), nullptr);
  // Lookups miss the component at once, with no frame in between, and the object itself lives on.
  engine_->Destroy(p);
  EXPECT_EQ(obj.GetComponent("Plain"), nullptr);
  EXPECT_TRUE(obj.IsAlive());
  engine_->Destroy(obj.GetTransform());  // takes the object with it
  EXPECT_FALSE(obj.IsAlive());
}

TEST_F(EngineTest, PauseAndQuitReachEveryLiveComponent) {
  auto& j = journal_;
  engine_->CreateSceneObject("a").AddComponent<Recorder>(&j, "a");
  auto& b = engine_->CreateSceneObject("b");
  b.AddComponent<Recorder>(&j, "b");
  // No frame runs after this, so b must be left out of the broadcasts by its destroyed state
  // alone. The clear below removes whatever was journalled up to here.
  engine_->Destroy(b);
  j.clear();
  engine_->SendApplicationPause(true);
  engine_->SendApplicationPause(false);
  engine_->SendApplicationQuit();
  EXPECT_THAT(j, ElementsAre("a.Pause", "a.Resume", "a.Quit"));
}

// A press made between frames is held back until the next frame begins, so all hooks of that one
// frame can see it, and it is gone in the frame after.
TEST_F(EngineTest, BackKeyIsDownForExactlyOneFrame) {
  engine_->PressBackKey();
  EXPECT_FALSE(engine_->BackKeyDown());
  Frames(1);
  EXPECT_TRUE(engine_->BackKeyDown());
  Frames(1);
  EXPECT_FALSE(engine_->BackKeyDown());
}

// The delta of 0.25 is exact in binary, so the sum carries no rounding error.
TEST_F(EngineTest, ClockAdvancesByEachDelta) {
  Frames(3, 0.25);
  EXPECT_DOUBLE_EQ(engine_->Time(), 0.75);
  EXPECT_DOUBLE_EQ(engine_->DeltaTime(), 0.25);
  EXPECT_EQ(engine_->FrameCount(), 3);
}

// The work between frames (a window's drawing, say) is part of the frame's time: a loop
// that slept a whole frame length after it would run slower than its target.
TEST_F(EngineTest, RealtimeFramesKeepTheirRateWhenWorkRunsBetweenThem) {
  engine_->SetTargetFrameRate(50);
  double shortest = 1e9;
  int n = 0;
  engine_->RunRealtime([&] {
    // The first two calls are left out of the measurement. Taking the shortest frame keeps a
    // single delay by the system's scheduler from failing the test.
    if (n > 1) shortest = std::min(shortest, engine_->DeltaTime());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return ++n == 15;
  });
  // Never shorter than a frame; the 10 ms of work fit into the 20 ms of one.
  EXPECT_GE(shortest, 0.0199);
  // Sleeping a full 20 ms on top of the 10 ms of work would make each frame about 30 ms, which
  // this bound rejects.
  EXPECT_LT(shortest, 0.027);
}

TEST_F(EngineTest, TeardownDestroysEverything) {
  auto& j = journal_;
  engine_->CreateSceneObject("a").AddComponent<Recorder>(&j);
  Frames(1);
  j.clear();
  // No frame follows, so the disable and destroy hooks must run within the engine's destruction,
  // in that order.
  engine_.reset();
  EXPECT_THAT(j, ElementsAre("r.OnDisable", "r.OnDestroy"));
}

}  // namespace
}  // namespace eh::engine
