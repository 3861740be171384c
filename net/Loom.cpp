#include "net/Loom.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <stdexcept>

#include "engine/Engine.h"

namespace eh::net {

namespace {

// The instance pointer is read by queueing threads and written by the frame loop.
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

}  // namespace

void Loom::NoDelayedQueueItem::Run() const {
  if (hasParam)
    action(param);  // std::bad_function_call when absent
  else
    plain();
}

Loom::~Loom() = default;

void Loom::Initialize() {
  if (g_initialized.load()) return;
  auto* engine = engine::Engine::CurrentOrNull();
  if (!engine || !engine->isPlaying()) return;
  g_initialized = true;
  auto& obj = engine->CreateGameObject("Loom");
  obj.AddComponent<Loom>();  // Awake makes it the instance
  engine->DontDestroyOnLoad(obj);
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
  g_initialized = false;
  maxThreads = 8;
}

void Loom::Awake() {
  loopThread_ = std::this_thread::get_id();
  if (auto* engine = engine::Engine::CurrentOrNull()) lastFrameClock_ = engine->time();
  auto self = std::static_pointer_cast<Loom>(shared_from_this());
  {
    std::lock_guard lk(g_currentMu);
    g_current = std::move(self);
  }
  g_initialized = true;
}

void Loom::OnDisable() {
  std::lock_guard lk(g_currentMu);
  if (g_current.get() == this) g_current.reset();
}

// ---------------------------------------------------------------- queueing

void Loom::QueueOnMainThread(Action taction) { QueueOnMainThread(std::move(taction), 0.0); }

void Loom::QueueOnMainThread(ParamAction taction, std::any tparam) {
  QueueOnMainThread(std::move(taction), std::move(tparam), 0.0);
}

void Loom::QueueOnMainThread(Action taction, double time) {
  NoDelayedQueueItem item;
  item.plain = std::move(taction);
  auto loom = Instance();
  if (!loom) throw std::logic_error("Loom: no instance to queue on");
  loom->Enqueue(std::move(item), time);
}

void Loom::QueueOnMainThread(ParamAction taction, std::any tparam, double time) {
  NoDelayedQueueItem item;
  item.action = std::move(taction);
  item.param = std::move(tparam);
  item.hasParam = true;
  auto loom = Instance();
  if (!loom) throw std::logic_error("Loom: no instance to queue on");
  loom->Enqueue(std::move(item), time);
}

double Loom::ClockForQueueing() const {
  // The engine's clock is not safe to read off the frame loop; other threads use the
  // copy the frame hook leaves behind.
  if (std::this_thread::get_id() == loopThread_)
    if (auto* engine = engine::Engine::CurrentOrNull()) return engine->time();
  return lastFrameClock_.load();
}

void Loom::Enqueue(NoDelayedQueueItem item, double time) {
  if (time == 0) {
    std::lock_guard lk(actionsMu_);
    actions_.push_back(std::move(item));
    actionsCount_ = actions_.size();
    return;
  }
  const double due = ClockForQueueing() + time;
  std::lock_guard lk(delayedMu_);
  delayed_.push_back(DelayedQueueItem{due, std::move(item)});
  delayedCount_ = delayed_.size();
}

// ---------------------------------------------------------------- draining

void Loom::Update() {
  auto* engine = engine::Engine::CurrentOrNull();
  const double now = engine ? engine->time() : lastFrameClock_.load();
  lastFrameClock_ = now;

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

  if (actionsCount_.load() > 0) {
    {
      std::lock_guard lk(actionsMu_);
      currentActions_.clear();
      currentActions_.swap(actions_);  // both keep their capacity across frames
      actionsCount_ = 0;
    }
    ClearOnExit guard{&currentActions_, nullptr};
    for (const auto& item : currentActions_) item.Run();
  }

  if (delayedCount_.load() > 0) {
    {
      std::lock_guard lk(delayedMu_);
      currentDelayed_.clear();
      auto keep = delayed_.begin();
      for (auto it = delayed_.begin(); it != delayed_.end(); ++it) {
        if (it->time <= now)
          currentDelayed_.push_back(std::move(*it));
        else if (keep++ != it)
          *std::prev(keep) = std::move(*it);  // the waiting items keep their order
      }
      delayed_.erase(keep, delayed_.end());
      delayedCount_ = delayed_.size();
    }
    ClearOnExit guard{nullptr, &currentDelayed_};
    for (const auto& d : currentDelayed_) d.item.Run();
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
