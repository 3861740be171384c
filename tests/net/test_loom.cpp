// The main-thread work queue on a stepped engine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <stdexcept>
#include <thread>

#include "net/Loom.h"
#include "tests/net/NetFixture.h"

namespace eh::net::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

// Checks when and in what order Loom runs queued work, by stepping an engine by hand and recording
// what ran. Tests queue closures, often made by Note and sometimes sent through FromOtherThread,
// then step the engine; a Note closure writes its frame number and name to journal_, which is
// compared with the expected list. Restart gives a table case its own engine and queue, and base_
// makes its first step count as frame 1. Other tests cover how the instance is created, replaced
// and disabled, and the cap on RunAsync jobs.
class LoomTest : public NetTest {
 public:
  // A fresh engine and queue, with the frame clock at `clock`.
  void Restart(double clock = 0) {
    // The old engine goes first, then Loom's static state. Initialize has to follow the new
    // engine, because the Loom object lives in that engine's scene.
    engine_.reset();
    Loom::ResetForTests();
    engine_ = std::make_unique<engine::Engine>(engine::EngineConfig{});
    Loom::Initialize();
    // A single step of `clock` seconds brings the new engine's clock to the wanted value. Reading
    // base_ afterwards leaves this step out of the frame numbers.
    engine_->Step(clock);
    base_ = engine_->FrameCount();
  }
  // "frame:name", frames counted from the end of Restart.
  std::function<void()> Note(const std::string& name) {
    // The name is copied because the closure outlives this call. The frame number is read when the
    // closure runs, not when it is queued.
    return [this, name] {
      journal_.push_back(std::to_string(engine_->FrameCount() - base_) + ":" + name);
    };
  }
  // The join means the work is already queued when the caller steps the engine. An exception
  // leaving `f` would end the process, so a check for a throw belongs inside `f`.
  static void FromOtherThread(const std::function<void()>& f) { std::thread(f).join(); }

  std::vector<std::string> journal_;
  int64_t base_ = 0;
};

TEST_F(LoomTest, RunsItemsInOrderOnTheFrameClock) {
  struct Case {
    const char* name;
    double clock;
    double dt;
    int frames;
    std::function<void(LoomTest&)> queue;
    std::vector<std::string> expected;
  };
  // Steps of 0.125 are exact in binary, so the clock meets due times exactly: from 10.0, four
  // steps give 10.5 and the 0.5 s item runs in frame 4. Every case steps past its last expected
  // entry, so an item that ran twice would show.
  const Case cases[] = {
      {"two items from an I/O thread run in one frame, in order",
       0,
       0.125,
       2,
       [](LoomTest& t) {
         FromOtherThread([&] {
           Loom::QueueOnMainThread(t.Note("A"));
           Loom::QueueOnMainThread(t.Note("B"));
         });
       },
       {"1:A", "1:B"}},
      {"queued by another thread while the hook runs: next frame",
       0,
       0.125,
       3,
       [](LoomTest& t) {
         Loom::QueueOnMainThread([&t] {
           t.Note("A")();
           // The join happens inside the running item, so this finishes only if another thread can
           // queue while items run. A queue lock held across the items would hang here.
           FromOtherThread([&] { Loom::QueueOnMainThread(t.Note("B")); });
         });
       },
       {"1:A", "2:B"}},
      {"an item queuing another sees it one frame later",
       0,
       0.125,
       3,
       [](LoomTest& t) {
         Loom::QueueOnMainThread([&t] {
           t.Note("A")();
           Loom::QueueOnMainThread(t.Note("B"));
         });
       },
       {"1:A", "2:B"}},
      {"0.5 s queued at clock 10.0 runs at the first frame at 10.5",
       10.0,
       0.125,
       6,
       [](LoomTest& t) { Loom::QueueOnMainThread(t.Note("D"), 0.5); },
       {"4:D"}},
      {"0 is immediate, 0.0001 is delayed, immediate items first",
       0,
       0.125,
       2,
       [](LoomTest& t) {
         // Queued first but expected second: at frame 1 the clock is 0.125, so this item is due
         // too, yet the immediate items go ahead of the delayed ones.
         Loom::QueueOnMainThread(t.Note("delayed"), 0.0001);
         Loom::QueueOnMainThread(t.Note("immediate"), 0.0);
       },
       {"1:immediate", "1:delayed"}},
      {"a negative delay is due at once",
       0,
       0.125,
       2,
       [](LoomTest& t) { Loom::QueueOnMainThread(t.Note("N"), -3.0); },
       {"1:N"}},
      {"delayed from another thread counts from the last frame's clock",
       10.0,
       0.125,
       4,
       [](LoomTest& t) { FromOtherThread([&] { Loom::QueueOnMainThread(t.Note("T"), 0.25); }); },
       {"2:T"}},
      {"delayed items run in queueing order",
       0,
       0.125,
       3,
       [](LoomTest& t) {
         // Due at 0.25, so it waits for frame 2 although it was queued first. The two 0.1 items
         // are both due at 0.125 and keep their queueing order.
         Loom::QueueOnMainThread(t.Note("late"), 0.25);
         Loom::QueueOnMainThread(t.Note("first"), 0.1);
         Loom::QueueOnMainThread(t.Note("second"), 0.1);
       },
       {"1:first", "1:second", "2:late"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Restart(c.clock);
    journal_.clear();
    c.queue(*this);
    for (int i = 0; i < c.frames; ++i) engine_->Step(c.dt);
    EXPECT_EQ(journal_, c.expected);
  }
}

TEST_F(LoomTest, ParamFormHandsOverItsParam) {
  std::any seen;
  Loom::QueueOnMainThread([&](const std::any& p) { seen = p; }, std::any(42));
  Frames(1);
  // Stops the test here if the item did not run, since any_cast on an empty value would throw.
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(std::any_cast<int>(seen), 42);
}

// Each item runs under its own handler: a failing one is logged at error level and the
// items after it still run, in order, in the same frame; delayed items keep their time.
TEST_F(LoomTest, FailingItemIsLoggedAndTheRestStillRun) {
  struct Item {
    enum Kind { Ok, Throw, Absent } kind;
    const char* name;
    // Zero makes the item immediate. A case uses -1 to put an item in the delayed pass and still
    // have it due in frame 1.
    double delay = 0;
  };
  struct Case {
    const char* name;
    std::vector<Item> items;
    std::vector<std::string> expected;  // over two frames; "after" is queued after frame 1
    std::vector<std::string> errors;
  };
  // In the last case L is due at 0.2, and the clock reads 0.125 in frame 1 and 0.25 in frame 2.
  // "after" is immediate, so it precedes L in frame 2 despite being queued later.
  const Case cases[] = {
      {"second of three raises",
       {{Item::Ok, "A"}, {Item::Throw, "B"}, {Item::Ok, "C"}},
       {"1:A", "1:C", "2:after"},
       {"B failed"}},
      {"absent action",
       {{Item::Ok, "A"}, {Item::Absent, ""}, {Item::Ok, "C"}},
       {"1:A", "1:C", "2:after"},
       {"bad_function_call"}},
      {"failing immediate item leaves the delayed pass in its frame",
       {{Item::Throw, "B"}, {Item::Ok, "E", -1}},
       {"1:E", "2:after"},
       {"B failed"}},
      {"failing delayed item leaves the rest of its batch",
       {{Item::Throw, "B", -1}, {Item::Ok, "C", -1}},
       {"1:C", "2:after"},
       {"B failed"}},
      {"every item fails on its own",
       {{Item::Throw, "B"}, {Item::Throw, "C"}, {Item::Ok, "D"}},
       {"1:D", "2:after"},
       {"B failed", "C failed"}},
      {"a delayed item behind a failing one still waits for its time",
       {{Item::Throw, "B"}, {Item::Ok, "L", 0.2}},
       {"2:after", "2:L"},
       {"B failed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    journal_.clear();
    log_->Clear();
    for (const auto& it : c.items) {
      // For Absent this stays empty. Queueing accepts it, and the failure comes when the item is
      // called, as the logged bad_function_call.
      Loom::Action a;
      if (it.kind == Item::Ok) a = Note(it.name);
      if (it.kind == Item::Throw)
        a = [name = std::string(it.name)] { throw std::runtime_error(name + " failed"); };
      Loom::QueueOnMainThread(a, it.delay);
    }
    engine_->Step(0.125);
    // Queued between the two frames, to show that the queue still takes and runs work after a
    // failure.
    Loom::QueueOnMainThread(Note("after"));
    engine_->Step(0.125);
    EXPECT_EQ(journal_, c.expected);
    EXPECT_EQ(log_->Texts(engine::LogLevel::Error), c.errors);
  }
}

// Before Initialize, queueing on the frame loop makes the instance; another thread may
// not make a scene object, so it is refused there and nothing is created.
TEST_F(LoomTest, BeforeInitializeOnlyTheFrameLoopCreatesTheInstance) {
  // The same reset as Restart but without Initialize. base_ stays 0, so "2:late" below means the
  // second step of this new engine.
  engine_.reset();
  Loom::ResetForTests();
  engine_ = std::make_unique<engine::Engine>(engine::EngineConfig{});

  // Starts non-null, so the null check below proves that the other thread got null from Current.
  std::shared_ptr<Loom> seenElsewhere = std::make_shared<Loom>();
  FromOtherThread([&] {
    seenElsewhere = Loom::Current();
    EXPECT_THAT([] { Loom::QueueOnMainThread([] {}); },
                ThrowsMessage<std::logic_error>(StrEq("Loom: no instance to queue on")));
  });
  EXPECT_EQ(seenElsewhere, nullptr);
  EXPECT_EQ(engine_->Find("Loom"), nullptr);

  bool ran = false;
  Loom::QueueOnMainThread([&] { ran = true; });  // the frame loop: creates it
  auto* obj = engine_->Find("Loom");
  ASSERT_NE(obj, nullptr);
  EXPECT_TRUE(obj->IsPersistent());
  EXPECT_NE(Loom::Current(), nullptr);
  engine_->Step(0.125);
  EXPECT_TRUE(ran);
  // Now that it exists, other threads queue on it.
  FromOtherThread([&] { Loom::QueueOnMainThread(Note("late")); });
  engine_->Step(0.125);
  EXPECT_EQ(journal_, std::vector<std::string>{"2:late"});
}

TEST_F(LoomTest, AfterDisableQueueingFailsForGood) {
  int ran = 0;
  // Accepted while the instance is enabled, yet dropped once it is disabled: `ran` stays 0 over
  // the two frames.
  Loom::QueueOnMainThread([&] { ++ran; });
  auto loom = Loom::Current();
  ASSERT_TRUE(loom);
  loom->SetEnabled(false);
  // This is the frame loop, which may create an instance before Initialize but gets no replacement
  // for a disabled one. The disabled Loom stays on its object, as the last check shows.
  EXPECT_THAT([&] { Loom::QueueOnMainThread([&] { ++ran; }); },
              ThrowsMessage<std::logic_error>(StrEq("Loom: no instance to queue on")));
  EXPECT_EQ(Loom::Current(), nullptr);  // no second instance is made
  Frames(2);
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(engine_->Find("Loom"), &loom->Owner());
}

TEST_F(LoomTest, InitializeMakesOnePersistentObject) {
  // The object is there before this test calls Initialize, so the call below is a repeat and must
  // not add a second one.
  auto* obj = engine_->Find("Loom");
  ASSERT_NE(obj, nullptr);
  EXPECT_TRUE(obj->IsPersistent());
  Loom::Initialize();
  int count = 0;
  for (auto& o : engine_->Objects()) count += o->Name() == "Loom";
  EXPECT_EQ(count, 1);
}

TEST_F(LoomTest, ComponentAddedElsewhereBecomesTheInstance) {
  // A Loom from the fixture already exists; the newer component takes its place and runs what is
  // queued from here on.
  auto& other = engine_->CreateSceneObject("Elsewhere").AddComponent<Loom>();
  EXPECT_EQ(Loom::Current().get(), &other);
  bool ran = false;
  Loom::QueueOnMainThread([&] { ran = true; });
  Frames(2);
  EXPECT_TRUE(ran);
}

TEST_F(LoomTest, RunAsyncBlocksAtTheCapAndSwallowsErrors) {
  std::mutex mu;
  std::condition_variable cv;
  int released = 0;
  // Each blocker uses up one unit of `released`, so the value sets how many may end: 1 frees a
  // single slot for the ninth job, and 7 later lets the others go.
  auto blocker = [&] {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return released > 0; });
    --released;
  };
  // The loop below fills the cap from the test thread. With a lower cap it would block there with
  // nobody left to release the jobs, so a mismatch has to stop the test.
  ASSERT_EQ(Loom::maxThreads.load(), 8);
  for (int i = 0; i < 8; ++i) Loom::RunAsync(blocker);
  EXPECT_EQ(Loom::RunningCount(), 8);

  std::atomic<bool> ninthReturned{false};
  // The ninth call blocks its caller, so it gets its own thread and leaves the test thread free to
  // release a slot.
  std::thread caller([&] {
    Loom::RunAsync([] { throw std::runtime_error("swallowed"); });
    ninthReturned = true;
  });
  // Still blocked after several polling periods.
  EXPECT_FALSE(WaitUntil([&] { return ninthReturned.load(); }, 350ms));
  {
    std::lock_guard lk(mu);
    released = 1;
  }
  cv.notify_all();
  EXPECT_TRUE(WaitUntil([&] { return ninthReturned.load(); }, 2s));
  caller.join();
  {
    std::lock_guard lk(mu);
    released = 7;
  }
  cv.notify_all();
  // The jobs hold references to mu, cv and released, so the test waits for them to end before
  // those locals go away. The empty log then shows that the ninth job's exception was not
  // reported.
  EXPECT_TRUE(WaitUntil([] { return Loom::RunningCount() == 0; }));
  EXPECT_TRUE(log_->Texts().empty());
}

}  // namespace
}  // namespace eh::net::testing
