#include "engine/Engine.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "engine/Error.h"
#include "engine/Log.h"
#include "engine/RoutineTask.h"

namespace eh::engine {
namespace {

Engine* g_current = nullptr;
// Engines made by this thread and not yet destroyed; nonzero only on the frame loop.
thread_local int t_enginesHere = 0;

int64_t NowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

enum Phase { kPhaseFixed = 0, kPhaseMain = 1, kPhaseEnd = 2 };

int PhaseOf(const WaitSpec& w) {
  if (std::holds_alternative<FixedStep>(w)) return kPhaseFixed;
  if (std::holds_alternative<EndOfFrame>(w)) return kPhaseEnd;
  return kPhaseMain;
}

}  // namespace

Engine::Engine(EngineConfig config) : config_(std::move(config)) {
  previous_ = g_current;
  g_current = this;
  ++t_enginesHere;
  startNanos_ = NowNanos();
}

Engine::~Engine() {
  // Tear down like an application exit: every object is disabled and destroyed, then
  // routines are dropped, then services go in reverse order of creation.
  for (auto& obj : Objects()) {
    if (obj->IsAlive()) DestroyNow(*obj);
  }
  objects_.clear();
  pendingDestroy_.clear();
  pendingComponentDestroy_.clear();
  tasks_.clear();
  serviceList_.clear();
  for (auto it = serviceOrder_.rbegin(); it != serviceOrder_.rend(); ++it) services_.erase(*it);
  if (g_current == this) g_current = previous_;
  --t_enginesHere;
}

Engine& Engine::Current() {
  if (!g_current) throw std::logic_error("no engine is running");
  return *g_current;
}

Engine* Engine::CurrentOrNull() {
  return g_current;
}

bool Engine::OnFrameLoop() {
  return t_enginesHere > 0;
}

double Engine::RealTime() const {
  return static_cast<double>(NowNanos() - startNanos_) / 1e9;
}

// ---------------------------------------------------------------- objects

SceneObject& Engine::CreateSceneObject(std::string name) {
  return *CreateSceneObjectPtr(std::move(name));
}

std::shared_ptr<SceneObject> Engine::CreateSceneObjectPtr(std::string name) {
  std::shared_ptr<SceneObject> obj(new SceneObject(*this, std::move(name)));
  objects_.push_back(obj);
  obj->transform_ = &obj->AddComponent<Transform>();
  return obj;
}

void Engine::OnAttached(Component& c) {
  // A destroy asked for by these hooks (a second instance of a single component) waits
  // for the frame's end: finishing it now would free the object under AddComponent.
  ++attaching_;
  struct Done {
    int& n;
    ~Done() { --n; }
  } done{attaching_};
  Guard("Awake", [&] {
    c.awake_ = true;
    c.Awake();
  });
  if (c.alive_ && c.IsActiveAndEnabled()) CallEnable(c);
  if (c.alive_) pendingStart_.push_back(c.weak_from_this());
  if (c.hooks_ & kHookUpdate) updateList_.push_back(&c);
  if (c.hooks_ & kHookLateUpdate) lateList_.push_back(&c);
  if (c.hooks_ & kHookFixedUpdate) fixedList_.push_back(&c);
}

void Engine::Refresh(Component& c) {
  c.runnable_ = c.started_ && c.alive_ && c.enabled_ && c.owner_ && c.owner_->alive_ &&
                c.owner_->IsActiveInHierarchy();
}

void Engine::CallEnable(Component& c) {
  if (c.enableCalled_) return;
  c.enableCalled_ = true;
  Guard("OnEnable", [&] { c.OnEnable(); });
}

void Engine::CallDisable(Component& c) {
  if (!c.enableCalled_) return;
  c.enableCalled_ = false;
  Guard("OnDisable", [&] { c.OnDisable(); });
}

void Engine::OnActiveChanged(SceneObject& obj) {
  // The whole subtree's state follows, parents before children; hooks may add
  // components or children, so each level works on a copy.
  auto comps = obj.components_;
  for (auto& c : comps) {
    Refresh(*c);
    if (!c->alive_) continue;
    if (c->IsActiveAndEnabled())
      CallEnable(*c);
    else
      CallDisable(*c);
  }
  if (!obj.transform_) return;
  std::vector<std::shared_ptr<SceneObject>> kids;
  for (Transform* t : obj.transform_->children_) kids.push_back(t->Owner().shared_from_this());
  for (auto& k : kids)
    if (k->alive_) OnActiveChanged(*k);
}

void Engine::OnEnabledChanged(Component& c) {
  Refresh(c);
  if (c.IsActiveAndEnabled())
    CallEnable(c);
  else
    CallDisable(c);
}

namespace {
// The object and everything below it, parents first.
void Subtree(SceneObject& obj, std::vector<std::shared_ptr<SceneObject>>& out) {
  out.push_back(obj.shared_from_this());
  for (Transform* t : obj.GetTransform().Children()) Subtree(t->Owner(), out);
}
}  // namespace

void Engine::Destroy(SceneObject& obj) {
  if (!obj.alive_) return;
  std::vector<std::shared_ptr<SceneObject>> tree;
  Subtree(obj, tree);
  for (auto& o : tree) {
    o->alive_ = false;
    for (auto& c : o->components_) {
      c->alive_ = false;
      c->runnable_ = false;
    }
  }
  pendingDestroy_.push_back(obj.shared_from_this());
  listsDirty_ = true;
  if (!inFrame_ && attaching_ == 0) FinishDestroys();
}

void Engine::DestroyAfter(SceneObject& obj, double seconds) {
  if (!obj.alive_) return;
  if (!(seconds > 0)) {  // NaN and negative delays as none
    Destroy(obj);
    return;
  }
  delayedDestroy_.push_back({time_ + seconds, obj.weak_from_this()});
}

void Engine::RunDelayedDestroys() {
  if (delayedDestroy_.empty()) return;
  auto due = std::stable_partition(delayedDestroy_.begin(), delayedDestroy_.end(),
                                   [&](const DelayedDestroy& d) { return d.at > time_ + 1e-9; });
  std::vector<DelayedDestroy> now(due, delayedDestroy_.end());
  delayedDestroy_.erase(due, delayedDestroy_.end());
  for (auto& d : now)
    if (auto o = d.obj.lock()) Destroy(*o);
}

void Engine::Destroy(Component& c) {
  if (!c.alive_) return;
  if (&c == c.owner_->transform_) {  // a transform goes only with its object
    Destroy(*c.owner_);
    return;
  }
  c.alive_ = false;
  c.runnable_ = false;
  pendingComponentDestroy_.push_back(c.shared_from_this());
  listsDirty_ = true;
  if (!inFrame_ && attaching_ == 0) FinishDestroys();
}

SceneObject* Engine::Find(std::string_view name) const {
  for (auto& o : objects_)
    if (o->alive_ && o->name_ == name) return o.get();
  return nullptr;
}

std::vector<std::shared_ptr<SceneObject>> Engine::Objects() const {
  return objects_;
}

void Engine::SetFixedStep(double seconds) {
  if (!(seconds >= 0)) throw std::invalid_argument("the fixed step must be 0 or more seconds");
  config_.fixedStep = seconds;
  fixedTime_ = time_;  // the new rate counts from now
}

void Engine::PersistAcrossSceneLoads(SceneObject& obj) {
  obj.persistent_ = true;
}

void Engine::RegisterScene(std::string name, std::function<void(Engine&)> build) {
  scenes_[std::move(name)] = std::move(build);
}

void Engine::LoadScene(const std::string& name) {
  auto it = scenes_.find(name);
  if (it == scenes_.end()) throw std::invalid_argument("scene not registered: " + name);
  LoadScene(name, it->second);
}

void Engine::LoadScene(std::string name, std::function<void(Engine&)> build) {
  pendingScene_ = std::move(name);
  pendingSceneBuild_ = std::move(build);
  if (!inFrame_) FinishDestroys();
}

void Engine::DestroyNow(SceneObject& obj) {
  // The subtree goes together: every component is disabled first, then destroyed.
  std::vector<std::shared_ptr<SceneObject>> tree;
  Subtree(obj, tree);
  std::vector<std::shared_ptr<Component>> comps;
  for (auto& o : tree) {
    o->alive_ = false;
    for (auto& c : o->components_) comps.push_back(c);
  }
  for (auto& c : comps) {
    c->alive_ = false;
    c->runnable_ = false;
    CallDisable(*c);
  }
  for (auto& c : comps) {
    StopRoutinesOf(*c);
    Guard("OnDestroy", [&] { c->OnDestroy(); });
    StopRoutinesOf(*c);  // OnDestroy may have started one
    ForgetHooks(*c);
  }
  obj.transform_->Detach();
  for (auto& o : tree) o->transform_->children_.clear();
  std::erase_if(objects_, [&](const std::shared_ptr<SceneObject>& o) { return !o->alive_; });
  listsDirty_ = true;
}

void Engine::FinishDestroys() {
  // Destroys requested by OnDestroy hooks are handled in the same pass.
  while (!pendingComponentDestroy_.empty() || !pendingDestroy_.empty()) {
    auto comps = std::move(pendingComponentDestroy_);
    pendingComponentDestroy_.clear();
    for (auto& c : comps) {
      CallDisable(*c);
      StopRoutinesOf(*c);
      Guard("OnDestroy", [&] { c->OnDestroy(); });
      StopRoutinesOf(*c);
      ForgetHooks(*c);
      if (c->owner_) std::erase(c->owner_->components_, c);
    }
    auto objs = std::move(pendingDestroy_);
    pendingDestroy_.clear();
    for (auto& o : objs)
      if (o->transform_) DestroyNow(*o);
  }
  if (pendingSceneBuild_) {
    auto build = std::exchange(pendingSceneBuild_, {});
    std::string name = std::exchange(pendingScene_, {});
    // What persists keeps its whole subtree; a persisting child of an object that goes
    // becomes a root first, where it is.
    auto persists = [](const SceneObject& o) {
      for (const Transform* t = &o.GetTransform(); t; t = t->Parent())
        if (t->Owner().persistent_) return true;
      return false;
    };
    for (auto& o : Objects()) {
      Transform* p = o->transform_->Parent();
      if (o->alive_ && o->persistent_ && p && !persists(p->Owner()))
        o->transform_->SetParent(nullptr);
    }
    for (auto& o : Objects())
      if (o->alive_ && !persists(*o) && !o->transform_->Parent()) {
        o->alive_ = false;
        DestroyNow(*o);
      }
    sceneName_ = name;
    Guard("scene load", [&] { build(*this); });
    if (!pendingDestroy_.empty() || !pendingComponentDestroy_.empty()) FinishDestroys();
  }
  listsDirty_ = false;
}

void Engine::ForgetHooks(Component& c) {
  // Called before the engine drops its reference, so the lists never hold a pointer to
  // a freed component. Never runs while a hook list is being walked.
  if (c.hooks_ & kHookUpdate) std::erase(updateList_, &c);
  if (c.hooks_ & kHookLateUpdate) std::erase(lateList_, &c);
  if (c.hooks_ & kHookFixedUpdate) std::erase(fixedList_, &c);
}

// ---------------------------------------------------------------- frame

void Engine::Guard(const char* where, const std::function<void()>& fn) {
  try {
    fn();
  } catch (...) {
    LogCurrentError(where);
  }
}

void Engine::Step(double delta) {
  if (delta < 0) delta = 0;
  inFrame_ = true;
  ++frameCount_;
  time_ += delta;
  delta_ = delta;
  backDown_ = backPending_.exchange(false);

  for (size_t i = 0; i < serviceList_.size(); ++i) {  // OnFrame may create a service
    EngineService* s = serviceList_[i];
    Guard("service", [&] { s->OnFrame(); });
  }

  RunStarts();

  // Fixed steps catch up with the frame clock; a long frame runs several.
  if (config_.fixedStep > 0) {
    int guard = 0;
    while (fixedTime_ + config_.fixedStep <= time_ + 1e-9 && guard++ < 50) {
      fixedTime_ += config_.fixedStep;
      ++fixedCount_;
      RunHookList(kHookFixedUpdate);
      RunRoutines(kPhaseFixed);
    }
    if (fixedTime_ + config_.fixedStep <= time_) fixedTime_ = time_;
  }

  RunHookList(kHookUpdate);
  RunRoutines(kPhaseMain);
  RunHookList(kHookLateUpdate);
  RunRoutines(kPhaseEnd);

  inFrame_ = false;
  RunDelayedDestroys();
  FinishDestroys();
  std::erase_if(tasks_, [](const std::unique_ptr<RoutineTask>& t) { return t->dead; });
}

void Engine::RunStarts() {
  if (pendingStart_.empty()) return;
  auto batch = std::move(pendingStart_);
  pendingStart_.clear();
  for (auto& w : batch) {
    auto c = w.lock();
    if (!c || !c->alive_) continue;
    if (!c->IsActiveAndEnabled()) {
      pendingStart_.push_back(w);  // starts once it is first enabled
      continue;
    }
    if (c->started_) continue;
    c->started_ = true;
    Refresh(*c);
    Guard("Start", [&] { c->Start(); });
  }
}

void Engine::RunHookList(uint32_t bit) {
  auto& list = bit == kHookUpdate ? updateList_ : bit == kHookLateUpdate ? lateList_ : fixedList_;
  // Components added during this pass have not started and are skipped by the flag.
  const size_t n = list.size();
  for (size_t i = 0; i < n; ++i) {
    Component* c = list[i];
    if (!c->runnable_) continue;
    try {
      if (bit == kHookUpdate)
        c->Update();
      else if (bit == kHookLateUpdate)
        c->LateUpdate();
      else
        c->FixedUpdate();
    } catch (...) {
      LogCurrentError("a frame hook");
    }
  }
}

// ---------------------------------------------------------------- routines

void Engine::StartRoutineOn(Component& owner, Routine routine) {
  if (!routine.Valid() || !owner.alive_) return;
  auto task = std::make_unique<RoutineTask>();
  task->engine = this;
  task->owner = &owner;
  task->root = std::move(routine);
  task->root.GetHandle().promise().task = task.get();
  task->current = task->root.GetHandle();
  RoutineTask* t = task.get();
  tasks_.push_back(std::move(task));
  ResumeTask(*t);  // runs at once until its first wait
}

void Engine::StopRoutinesOf(Component& owner) {
  // Frames go now: the owner may be on its way out. A routine stopping itself from
  // inside is destroyed once its resume returns (see ResumeTask). The frames are
  // destroyed after the walk, since their locals' destructors may start routines.
  std::vector<Routine> doomed;
  for (auto& t : tasks_) {
    if (t->owner == &owner && !t->dead) {
      t->dead = true;
      t->parked = false;
      if (!t->finished && t->current && !resuming_.count(t.get()))
        doomed.push_back(std::move(t->root));
    }
  }
}

void Engine::Park(RoutineTask* task, WaitSpec spec) {
  task->wait = std::move(spec);
  task->parked = true;
  task->parkFrame = frameCount_;
  task->parkSeq = phaseSeq_;
  task->parkTime = time_;
}

void Engine::ResumeTask(RoutineTask& t) {
  t.parked = false;
  resuming_.insert(&t);
  t.current.resume();
  resuming_.erase(&t);
  if (t.finished) {
    auto& p = t.root.GetHandle().promise();
    if (p.error) {
      try {
        std::rethrow_exception(p.error);
      } catch (...) {
        LogCurrentError("a routine");
      }
    }
    t.dead = true;
    t.root = Routine();
  } else if (t.dead) {
    t.root = Routine();  // stopped by its own code while it ran
  }
}

void Engine::RunRoutines(int phase) {
  ++phaseSeq_;
  const size_t n = tasks_.size();  // routines started during this pass wait for the next
  for (size_t i = 0; i < n; ++i) {
    RoutineTask& t = *tasks_[i];
    if (t.dead || !t.parked || PhaseOf(t.wait) != phase) continue;
    if (!t.owner->alive_) continue;  // destroyed this frame: its routines end with it
    if (t.parkSeq >= phaseSeq_) continue;
    // The predicate is script code too: whatever it throws ends this routine only, as a
    // failing step does.
    try {
      bool ready = false;
      std::visit(
          [&](auto& w) {
            using W = std::decay_t<decltype(w)>;
            const bool laterFrame = frameCount_ > t.parkFrame;
            if constexpr (std::is_same_v<W, NextFrame>) {
              ready = laterFrame;
            } else if constexpr (std::is_same_v<W, EndOfFrame> || std::is_same_v<W, FixedStep>) {
              ready = true;
            } else if constexpr (std::is_same_v<W, WaitSeconds>) {
              ready = laterFrame && time_ >= t.parkTime + w.seconds - 1e-9;
            } else if constexpr (std::is_same_v<W, WaitUntil>) {
              ready = laterFrame && (!w.predicate || w.predicate());
            } else if constexpr (std::is_same_v<W, WaitWhile>) {
              ready = laterFrame && (!w.predicate || !w.predicate());
            } else if constexpr (std::is_same_v<W, WaitAsync>) {
              ready = laterFrame && (!w.op || w.op->IsDone());
            }
          },
          t.wait);
      if (ready) ResumeTask(t);
    } catch (...) {  // a predicate or an awaiter threw
      LogCurrentError("a routine's wait");
      t.dead = true;
      t.parked = false;
    }
  }
}

// ---------------------------------------------------------------- notifications

void Engine::BroadcastToAll(const std::function<void(Component&)>& fn) {
  for (auto& o : Objects()) {
    if (!o->alive_) continue;
    auto comps = o->components_;
    for (auto& c : comps)
      if (c->alive_) Guard("notification", [&] { fn(*c); });
  }
}

void Engine::SendApplicationPause(bool paused) {
  BroadcastToAll([&](Component& c) { c.OnApplicationPause(paused); });
}

void Engine::SendApplicationQuit() {
  BroadcastToAll([](Component& c) { c.OnApplicationQuit(); });
}

void Engine::WaitForNextFrame(std::chrono::steady_clock::time_point until) {
  for (size_t i = 0; i < serviceList_.size() && std::chrono::steady_clock::now() < until; ++i) {
    EngineService* s = serviceList_[i];
    Guard("service", [&] { s->OnIdle(until); });
  }
  std::this_thread::sleep_until(until);
}

int64_t Engine::RunRealtime(const std::function<bool()>& stop) {
  using clock = std::chrono::steady_clock;
  int64_t frames = 0;
  auto last = clock::now();
  double delta = 1.0 / std::max(1, targetFrameRate_);
  while (!quitRequested_ && !(stop && stop())) {
    auto frameStart = clock::now();
    Step(delta);
    ++frames;
    const int fps = targetFrameRate_ > 0 ? targetFrameRate_ : 60;
    auto next = frameStart + std::chrono::nanoseconds(1'000'000'000LL / fps);
    WaitForNextFrame(next);
    auto now = clock::now();
    delta = std::chrono::duration<double>(now - last).count();
    last = now;
  }
  return frames;
}

}  // namespace eh::engine
