// The main-thread work queue: code on any thread hands a callback to the frame loop,
// where it runs during the next frame or once a delay on the frame clock has passed.
// RunAsync runs an action on a pooled worker thread, at most maxThreads at a time.
//
// One instance serves the process: a component on the persistent scene object "Loom",
// made by Initialize at application start. A Loom component added by other means
// becomes the instance too.
//
// Thread: QueueOnMainThread and RunAsync from any thread (the delayed form reads the
// frame clock, see there); the hooks on the frame loop only. Initialize and Current
// create the instance only on the frame loop; elsewhere they never do.
// Queued work runs on the frame loop, in queueing order, with no lock held, so a running
// item may queue more work (it runs one frame later).
//
// Errors: each item runs under its own handler. An item that throws (an empty action
// does) is logged at error level, with the script traceback when the error carries one,
// and the items after it still run, in order, in the same frame. Losing them would lose
// work other threads handed over (server messages among it).
#pragma once

#include <any>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/Object.h"

namespace eh::net {

class Loom : public engine::Component {
  EH_COMPONENT(Loom)
 public:
  using Action = std::function<void()>;
  using ParamAction = std::function<void(const std::any& param)>;

  // Cap on concurrently running RunAsync actions; callers racing each other may exceed
  // it briefly (the test and the increment are separate steps).
  static inline std::atomic<int> maxThreads{8};

  // Creates the instance once, when an engine is playing and the caller is its frame
  // loop; on any other thread it does nothing (scene objects are made on the frame loop).
  static void Initialize();
  // Initialize, then the instance (null before an engine exists, after disable, or when
  // called off the frame loop before the instance was made).
  static std::shared_ptr<Loom> Current();

  // Runs taction on the frame loop during the next frame. Any thread. On the frame loop
  // the first queueing creates the instance if there is none yet (as Current does).
  // Throws std::logic_error when there is no instance to queue on (disabled, or not yet
  // made and called off the frame loop); nothing is queued then.
  static void QueueOnMainThread(Action taction);
  static void QueueOnMainThread(ParamAction taction, std::any tparam);
  // With time == 0 the same as above; otherwise due in the first frame whose clock has
  // reached the clock now + time (negative: the next frame). On the frame loop "now" is
  // the engine's frame clock; on other threads it is the frame clock as of the queue's
  // last frame hook.
  static void QueueOnMainThread(Action taction, double time);
  static void QueueOnMainThread(ParamAction taction, std::any tparam, double time);

  // Runs a on a pooled worker thread. Blocks the caller, polling every 100 ms, while
  // maxThreads actions are queued or running. Errors raised by a are swallowed.
  static void RunAsync(Action a);
  // Actions queued or running through RunAsync.
  static int RunningCount() { return numThreads_.load(); }

  // Tests only: forgets the instance and the initialised flag and restores maxThreads.
  static void ResetForTests();

  Loom();
  ~Loom() override;

  void Awake() override;
  void Update() override;
  void OnDisable() override;

  // Pending items; a snapshot for tests and diagnostics. Any thread.
  size_t PendingImmediate() const { return queue_->actionsCount.load(); }
  size_t PendingDelayed() const { return queue_->delayedCount.load(); }

 private:
  // The records carry one callable; a param given at queueing travels inside it.
  struct NoDelayedQueueItem {
    Action action;
  };
  struct DelayedQueueItem {
    double time = 0;
    NoDelayedQueueItem item;
  };
  // What queueing threads touch. Each instance has its own; a queue is never freed while
  // the process runs, so a thread that found it through the current-queue pointer can
  // always finish its push, even while the instance is being destroyed (the item is then
  // simply never run).
  struct Queue {
    // Two locks, never held together and never while items run.
    std::mutex actionsMu;
    std::vector<NoDelayedQueueItem> actions;  // under actionsMu
    std::atomic<size_t> actionsCount{0};      // read without the lock at each pass
    std::mutex delayedMu;
    std::vector<DelayedQueueItem> delayed;  // under delayedMu
    std::atomic<size_t> delayedCount{0};
    std::thread::id loopThread;               // the frame-loop thread, set in Awake
    std::atomic<double> lastFrameClock{0.0};  // the frame clock as of the last hook
  };

  static std::shared_ptr<Loom> Instance();  // the instance without initialising
  static void Enqueue(NoDelayedQueueItem item, double time);
  static void RunItem(const NoDelayedQueueItem& item);

  static inline std::atomic<int> numThreads_{0};

  Queue* queue_;
  // Working copies, frame loop only; reused every frame so an idle frame allocates nothing.
  std::vector<NoDelayedQueueItem> currentActions_;
  std::vector<DelayedQueueItem> currentDelayed_;
};

}  // namespace eh::net
