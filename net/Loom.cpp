#include "net/Loom.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <stdexcept>

#include "engine/Engine.h"
#include "engine/Error.h"

namespace eh::net {

namespace {

// The instance, for the frame-loop callers of Current; queueing threads use only the
// current queue pointer, so they never take this lock or touch a reference count.
std::mutex g_currentMu;
std::shared_ptr<Loom> g_current;  // under g_currentMu
std::atomic<bool> g_initialized{false};

// Worker threads for RunAsync. A worker is added whenever no idle one is waiting, so
// the pool grows to the number of actions running at once (bounded by the cap).
// Joined at process exit.
class WorkerPool {
 public:
  ~WorkerPool() {
    {
      std::lock_guard lk(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
  }

  void Post(std::function<void()> work) {
    {
      std::lock_guard lk(mu_);
      queue_.push_back(std::move(work));
      if (idle_ == 0) {
        threads_.emplace_back([this] { Run(); });
        return;
      }
    }
    cv_.notify_one();
  }

 private:
  void Run() {
    std::unique_lock lk(mu_);
    for (;;) {
      ++idle_;
      cv_.wait(lk, [this] { return stop_ || !queue_.empty(); });
      --idle_;
      if (queue_.empty()) return;  // stopping, nothing left
      auto work = std::move(queue_.front());
      queue_.pop_front();
      lk.unlock();
      work();
      lk.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  int idle_ = 0;
  bool stop_ = false;
};

WorkerPool& Pool() {
  static WorkerPool pool;
  return pool;
}

// Every queue ever made, kept for the life of the process (see Loom::Queue).
std::mutex g_queuesMu;
std::vector<std::unique_ptr<void, void (*)(void*)>>& AllQueues() {
  static auto* all = new std::vector<std::unique_ptr<void, void (*)(void*)>>();
  return *all;
}

}  // namespace

namespace {
std::atomic<void*> g_queue{nullptr};  // the current instance's Loom::Queue, or null
}  // namespace

Loom::Loom() {
  auto* q = new Queue();
  std::lock_guard lk(g_queuesMu);
  AllQueues().emplace_back(q, [](void* p) { delete static_cast<Queue*>(p); });
  queue_ = q;
}

Loom::~Loom() {
  void* mine = queue_;
  g_queue.compare_exchange_strong(mine, nullptr);
  // What was never run goes now; the queue itself stays for late pushes.
  std::scoped_lock lk(queue_->actionsMu, queue_->delayedMu);
  queue_->actions.clear();
  queue_->delayed.clear();
  queue_->actionsCount = 0;
  queue_->delayedCount = 0;
}

void Loom::Initialize() {
  if (g_initialized.load()) return;
  // A scene object may be made on the frame loop only; elsewhere nothing is created.
  if (!engine::Engine::OnFrameLoop()) return;
  auto* engine = engine::Engine::CurrentOrNull();
  if (!engine) return;
  g_initialized = true;
  // The host's, even when a script's call makes it first: it outlives every environment.
  engine::CreatorScope host(0);
  auto& obj = engine->CreateSceneObject("Loom");
  obj.AddComponent<Loom>();  // Awake makes it the instance
  engine->PersistAcrossSceneLoads(obj);
}

std::shared_ptr<Loom> Loom::Current() {
  Initialize();
  return Instance();
}

std::shared_ptr<Loom> Loom::Instance() {
  std::lock_guard lk(g_currentMu);
  return g_current;
}

void Loom::ResetForTests() {
  {
    std::lock_guard lk(g_currentMu);
    g_current.reset();
  }
  g_queue = nullptr;
  g_initialized = false;
  maxThreads = 8;
}

void Loom::Awake() {
  queue_->loopThread = std::this_thread::get_id();
  if (auto* engine = engine::Engine::CurrentOrNull()) queue_->lastFrameClock = engine->Time();
  auto self = std::static_pointer_cast<Loom>(shared_from_this());
  {
    std::lock_guard lk(g_currentMu);
    g_current = std::move(self);
  }
  g_queue = queue_;
  g_initialized = true;
}

void Loom::OnDisable() {
  void* mine = queue_;
  g_queue.compare_exchange_strong(mine, nullptr);
  std::lock_guard lk(g_currentMu);
  if (g_current.get() == this) g_current.reset();
}

// ---------------------------------------------------------------- queueing

void Loom::QueueOnMainThread(Action taction) {
  QueueOnMainThread(std::move(taction), 0.0);
}

void Loom::QueueOnMainThread(ParamAction taction, std::any tparam) {
  QueueOnMainThread(std::move(taction), std::move(tparam), 0.0);
}

void Loom::QueueOnMainThread(Action taction, double time) {
  Enqueue(NoDelayedQueueItem{std::move(taction)}, time);
}

void Loom::QueueOnMainThread(ParamAction taction, std::any tparam, double time) {
  Enqueue(NoDelayedQueueItem{[a = std::move(taction), p = std::move(tparam)] {
            a(p);  // std::bad_function_call when absent, as for a plain action
          }},
          time);
}

void Loom::Enqueue(NoDelayedQueueItem item, double time) {
  auto* q = static_cast<Queue*>(g_queue.load(std::memory_order_acquire));
  if (!q) {
    Initialize();  // on the frame loop, before any instance: made here, as Current does
    q = static_cast<Queue*>(g_queue.load(std::memory_order_acquire));
  }
  if (!q) throw std::logic_error("Loom: no instance to queue on");
  if (time == 0) {
    std::lock_guard lk(q->actionsMu);
    q->actions.push_back(std::move(item));
    q->actionsCount.store(q->actions.size(), std::memory_order_release);
    return;
  }
  // The engine's clock is not safe to read off the frame loop; other threads use the
  // copy the frame hook leaves behind.
  double now = q->lastFrameClock.load();
  if (std::this_thread::get_id() == q->loopThread)
    if (auto* engine = engine::Engine::CurrentOrNull()) now = engine->Time();
  const double due = now + time;
  std::lock_guard lk(q->delayedMu);
  q->delayed.push_back(DelayedQueueItem{due, std::move(item)});
  q->delayedCount = q->delayed.size();
}

void Loom::Update() {
  auto* engine = engine::Engine::CurrentOrNull();
  Queue& q = *queue_;
  const double now = engine ? engine->Time() : q.lastFrameClock.load();
  q.lastFrameClock = now;

  // A working copy that is emptied however its pass ends, so dropped items release
  // what they captured at once.
  struct ClearOnExit {
    std::vector<NoDelayedQueueItem>* a = nullptr;
    std::vector<DelayedQueueItem>* d = nullptr;
    ~ClearOnExit() {
      if (a) a->clear();
      if (d) d->clear();
    }
  };

  if (q.actionsCount.load(std::memory_order_acquire) > 0) {
    {
      std::lock_guard lk(q.actionsMu);
      currentActions_.clear();
      currentActions_.swap(q.actions);  // both keep their capacity across frames
      q.actionsCount = 0;
    }
    ClearOnExit guard{&currentActions_, nullptr};
    for (const auto& item : currentActions_) RunItem(item);
  }

  if (q.delayedCount.load() > 0) {
    {
      std::lock_guard lk(q.delayedMu);
      currentDelayed_.clear();
      auto keep = q.delayed.begin();
      for (auto it = q.delayed.begin(); it != q.delayed.end(); ++it) {
        if (it->time <= now)
          currentDelayed_.push_back(std::move(*it));
        else if (keep++ != it)
          *std::prev(keep) = std::move(*it);  // the waiting items keep their order
      }
      q.delayed.erase(keep, q.delayed.end());
      q.delayedCount = q.delayed.size();
    }
    ClearOnExit guard{nullptr, &currentDelayed_};
    for (const auto& d : currentDelayed_) RunItem(d.item);
  }
}

void Loom::RunItem(const NoDelayedQueueItem& item) {
  try {
    item.action();
  } catch (...) {
    engine::LogCurrentError("a queued item");
  }
}

// ---------------------------------------------------------------- worker threads

void Loom::RunAsync(Action a) {
  while (numThreads_.load() >= maxThreads.load())
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ++numThreads_;
  Pool().Post([a = std::move(a)] {
    try {
      a();
    } catch (...) {  // swallowed by design: RunAsync has no one to report to
    }
    --numThreads_;
  });
}

}  // namespace eh::net
