#include "engine/Engine.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "engine/Error.h"
#include "engine/Log.h"
#include "engine/RoutineTask.h"
#include "engine/Trace.h"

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

void TraceScope::BeginFor(const char* category, std::string_view name, const Component& c) {
  const SceneObject* owner = c.owner_;
  tracer_->Begin({category, name, c.TypeName(), owner ? std::string_view(owner->Name()) : ""});
}

Engine::Engine(EngineConfig config) : config_(std::move(config)) {
  previous_ = g_current;
  g_current = this;
  ++t_enginesHere;
  startNanos_ = NowNanos();
}

Engine::~Engine() {
  // Tear down like an application exit: every object is disabled and destroyed, then
  // routines are dropped, then services go in reverse order of creation.
  finishing_ = true;  // destroys asked for by these hooks go in this same walk
  for (auto& obj : Objects()) {
    if (!obj->tornDown_ && !obj->transform_->Parent()) DestroyNow(*obj);
  }
  for (auto& obj : Objects()) DestroyNow(*obj);  // below a root made during the walk
  ReleaseTornDown();
  RunAfterDestroys();  // what waited for those destroys (environments to close)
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
  obj->slot_ = objects_.size();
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
    TraceScope span("hook", "Awake", c);
    c.awake_ = true;
    c.Awake();
  });
  if (c.alive_ && c.IsActiveAndEnabled()) CallEnable(c);
  if (c.alive_) pendingStart_.push_back(c.weak_from_this());
  for (int i = 0; i < 3; ++i)
    if (c.hooks_ & (1u << i)) {
      c.hookSlot_[i] = static_cast<uint32_t>(hookLists_[i].size());
      hookLists_[i].push_back(&c);
    }
}

void Engine::Refresh(Component& c) {
  c.runnable_ = c.started_ && c.alive_ && c.enabled_ && c.owner_ && c.owner_->alive_ &&
                c.owner_->IsActiveInHierarchy();
}

void Engine::CallEnable(Component& c) {
  if (c.enableCalled_) return;
  c.enableCalled_ = true;
  Guard("OnEnable", [&] {
    TraceScope span("hook", "OnEnable", c);
    c.OnEnable();
  });
}

void Engine::CallDisable(Component& c) {
  if (!c.enableCalled_) return;
  c.enableCalled_ = false;
  Guard("OnDisable", [&] {
    TraceScope span("hook", "OnDisable", c);
    c.OnDisable();
  });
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

// The object and everything below it that is not torn down yet, parents first, each
// child's subtree before its next sibling. A loop, not a recursion: trees may be deep.
void Engine::Subtree(SceneObject& obj, std::vector<std::shared_ptr<SceneObject>>& out) {
  std::vector<SceneObject*> todo{&obj};
  while (!todo.empty()) {
    SceneObject* o = todo.back();
    todo.pop_back();
    out.push_back(o->shared_from_this());
    const auto& kids = o->GetTransform().Children();
    for (auto it = kids.rbegin(); it != kids.rend(); ++it)
      if (!(*it)->Owner().tornDown_) todo.push_back(&(*it)->Owner());
  }
}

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
  if (!inFrame_ && attaching_ == 0 && !finishing_) FinishDestroys();
}

void Engine::DestroyAfter(SceneObject& obj, double seconds) {
  if (!obj.alive_) return;
  if (!(seconds > 0)) {  // NaN and negative delays as none
    Destroy(obj);
    return;
  }
  delayedDestroy_.push_back({time_ + seconds, delayedSeq_++, obj.weak_from_this()});
  std::push_heap(delayedDestroy_.begin(), delayedDestroy_.end(), DelayedDestroy::Later);
}

void Engine::RunDelayedDestroys() {
  // The heap yields the due ones only; they go in the order they were asked for.
  std::vector<DelayedDestroy> now;
  while (!delayedDestroy_.empty() && delayedDestroy_.front().at <= time_ + 1e-9) {
    std::pop_heap(delayedDestroy_.begin(), delayedDestroy_.end(), DelayedDestroy::Later);
    now.push_back(std::move(delayedDestroy_.back()));
    delayedDestroy_.pop_back();
  }
  std::sort(now.begin(), now.end(),
            [](const DelayedDestroy& a, const DelayedDestroy& b) { return a.seq < b.seq; });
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
  if (!inFrame_ && attaching_ == 0 && !finishing_) FinishDestroys();
}

void Engine::DestroyCreatedBy(CreatorTag creator) {
  if (creator == 0) return;
  // Objects first, in the order they were made (a child goes with its parent), then what
  // the environment added to objects of others, then its routines on components it did
  // not make.
  for (auto& o : Objects())
    if (o->alive_ && o->creator_ == creator) Destroy(*o);
  for (auto& o : Objects()) {
    if (!o->alive_) continue;
    auto comps = o->components_;
    for (auto& c : comps)
      if (c->alive_ && c->creator_ == creator) Destroy(*c);
  }
  std::vector<Routine> doomed;  // frames go after the walk: their locals may start routines
  for (auto& t : tasks_) {
    if (t->creator != creator || t->dead) continue;
    Unlink(*t);
    t->dead = true;
    t->parked = false;
    if (!t->finished && t->current && !resuming_.count(t.get()))
      doomed.push_back(std::move(t->root));
  }
  for (size_t i = 0; i < serviceList_.size(); ++i) serviceList_[i]->ForgetCreator(creator);
}

void Engine::AfterDestroys(std::function<void()> fn) {
  if (!fn) return;
  if (!DestroysPending()) {
    fn();
    return;
  }
  afterDestroys_.push_back(std::move(fn));
}

void Engine::RunAfterDestroys() {
  while (!afterDestroys_.empty()) {
    auto batch = std::move(afterDestroys_);
    afterDestroys_.clear();
    for (auto& fn : batch) Guard("teardown", fn);
  }
}

void Engine::RequestExit(int status) {
  if (!exitStatus_) exitStatus_ = status;
  Quit();
}

SceneObject* Engine::Find(std::string_view name) const {
  for (auto& o : objects_)
    if (o && o->alive_ && o->name_ == name) return o.get();
  return nullptr;
}

std::vector<std::shared_ptr<SceneObject>> Engine::Objects() const {
  std::vector<std::shared_ptr<SceneObject>> out;
  out.reserve(objects_.size() - objectHoles_);
  for (auto& o : objects_)
    if (o) out.push_back(o);
  return out;
}

void Engine::RemoveObject(SceneObject& obj) {
  objects_[obj.slot_].reset();
  ++objectHoles_;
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
  // The scene's objects belong to whoever asked for it, though they are made later.
  pendingSceneBuild_ = [build = std::move(build), creator = CurrentCreator()](Engine& e) {
    CreatorScope scope(creator);
    build(e);
  };
  if (!inFrame_ && !finishing_) FinishDestroys();
}

void Engine::DestroyNow(SceneObject& obj) {
  // The subtree goes together: every component is disabled first, then destroyed.
  if (obj.tornDown_) return;
  std::vector<std::shared_ptr<SceneObject>> tree;
  Subtree(obj, tree);
  std::vector<std::shared_ptr<Component>> comps;
  for (auto& o : tree) {
    o->alive_ = false;
    o->tornDown_ = true;  // before any hook: a destroy they ask for skips this tree
    for (auto& c : o->components_) comps.push_back(c);
  }
  for (auto& c : comps) {
    c->alive_ = false;
    c->runnable_ = false;
    CallDisable(*c);
  }
  for (auto& c : comps) {
    StopRoutinesOf(*c);
    Guard("OnDestroy", [&] {
      TraceScope span("hook", "OnDestroy", *c);
      c->OnDestroy();
    });
    StopRoutinesOf(*c);  // OnDestroy may have started one
    ForgetHooks(*c);
  }
  // Out of the tree: the parent drops it in ReleaseTornDown, until then this pass keeps
  // it; no link inside the subtree is left to follow.
  if (Transform* p = obj.transform_->parent_) {
    SceneObject& po = p->Owner();
    if (!po.tornDown_ && !po.unlinking_) {
      po.unlinking_ = true;
      unlinkParents_.push_back(po.shared_from_this());
    }
  }
  for (auto& o : tree) {
    o->transform_->parent_ = nullptr;
    o->transform_->children_.clear();
    RemoveObject(*o);
    tornDown_.push_back(o);
  }
  listsDirty_ = true;
}

void Engine::ReleaseTornDown() {
  for (auto& p : unlinkParents_) {
    std::erase_if(p->transform_->children_, [](Transform* t) { return t->Owner().tornDown_; });
    p->unlinking_ = false;
  }
  unlinkParents_.clear();
  tornDown_.clear();  // the objects themselves go once their last handle does
  if (objectHoles_ > 0 && objectHoles_ * 2 >= objects_.size()) {
    std::erase(objects_, nullptr);
    for (size_t i = 0; i < objects_.size(); ++i) objects_[i]->slot_ = i;
    objectHoles_ = 0;
  }
  CompactHookLists();
}

void Engine::FinishDestroys() {
  const bool outer = !finishing_;
  finishing_ = true;
  // Destroys requested by OnDestroy hooks are handled in the same pass.
  while (!pendingComponentDestroy_.empty() || !pendingDestroy_.empty()) {
    auto comps = std::move(pendingComponentDestroy_);
    pendingComponentDestroy_.clear();
    std::vector<SceneObject*> owners;  // each once, however many of its components go
    for (auto& c : comps) {
      CallDisable(*c);
      StopRoutinesOf(*c);
      Guard("OnDestroy", [&] {
        TraceScope span("hook", "OnDestroy", *c);
        c->OnDestroy();
      });
      StopRoutinesOf(*c);
      ForgetHooks(*c);
      c->removed_ = true;
      SceneObject* o = c->owner_;
      if (o && (owners.empty() || owners.back() != o) &&
          std::find(owners.begin(), owners.end(), o) == owners.end())
        owners.push_back(o);
    }
    for (SceneObject* o : owners)
      std::erase_if(o->components_,
                    [](const std::shared_ptr<Component>& c) { return c->removed_; });
    auto objs = std::move(pendingDestroy_);
    pendingDestroy_.clear();
    for (auto& o : objs) DestroyNow(*o);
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
    if (!pendingDestroy_.empty() || !pendingComponentDestroy_.empty()) {
      finishing_ = false;
      FinishDestroys();
      finishing_ = true;
    }
  }
  if (outer) {
    ReleaseTornDown();
    finishing_ = false;
    // What waited for the destroys (an environment to close once its objects' hooks ran).
    RunAfterDestroys();
  }
  listsDirty_ = false;
}

void Engine::ForgetHooks(Component& c) {
  // Called before the engine drops its reference, so the lists never hold a pointer to
  // a freed component. Never runs while a hook list is being walked.
  for (int i = 0; i < 3; ++i)
    if (c.hooks_ & (1u << i)) {
      hookLists_[i][c.hookSlot_[i]] = nullptr;
      ++hookHoles_[i];
    }
  c.hooks_ = 0;
}

void Engine::CompactHookLists() {
  for (int i = 0; i < 3; ++i) {
    auto& list = hookLists_[i];
    if (hookHoles_[i] == 0 || hookHoles_[i] * 2 < list.size()) continue;
    std::erase(list, nullptr);
    for (size_t k = 0; k < list.size(); ++k) list[k]->hookSlot_[i] = static_cast<uint32_t>(k);
    hookHoles_[i] = 0;
  }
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
  TraceScope frameSpan({"frame", "frame", {}, {}, frameCount_});
  time_ += delta;
  delta_ = delta;
  backDown_ = backPending_.exchange(false);

  {
    TraceScope servicesSpan({"service", "services"});
    for (size_t i = 0; i < serviceList_.size(); ++i) {  // OnFrame may create a service
      EngineService* s = serviceList_[i];
      Guard("service", [&] { s->OnFrame(); });
    }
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

  RunDelayedDestroys();  // still in the frame: they join the pass below
  inFrame_ = false;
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
    Guard("Start", [&] {
      TraceScope span("hook", "Start", *c);
      c->Start();
    });
  }
}

namespace {
const char* HookName(uint32_t bit) {
  return bit == kHookUpdate ? "Update" : bit == kHookLateUpdate ? "LateUpdate" : "FixedUpdate";
}
inline void CallFrameHook(Component& c, uint32_t bit) {
  if (bit == kHookUpdate)
    c.Update();
  else if (bit == kHookLateUpdate)
    c.LateUpdate();
  else
    c.FixedUpdate();
}
}  // namespace

void Engine::RunHookList(uint32_t bit) {
  auto& list = hookLists_[bit == kHookUpdate ? 0 : bit == kHookLateUpdate ? 1 : 2];
  // Components added during this pass have not started and are skipped by the flag.
  const size_t n = list.size();
  // Read once: with nobody profiling, the walk over idle components stays as lean as it is.
  const bool traced = ActiveTracer() != nullptr;
  for (size_t i = 0; i < n; ++i) {
    Component* c = list[i];
    if (!c || !c->runnable_) continue;
    try {
      if (traced) [[unlikely]] {
        TraceScope span("hook", HookName(bit), *c);
        CallFrameHook(*c, bit);
      } else {
        CallFrameHook(*c, bit);
      }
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
  t->ownerNext = owner.routines_;
  if (owner.routines_) owner.routines_->ownerPrev = t;
  owner.routines_ = t;
  t->linked = true;
  tasks_.push_back(std::move(task));
  ResumeTask(*t);  // runs at once until its first wait
}

void Engine::StopRoutinesOf(Component& owner) {
  // Frames go now: the owner may be on its way out. A routine stopping itself from
  // inside is destroyed once its resume returns (see ResumeTask). The frames are
  // destroyed after the walk, since their locals' destructors may start routines.
  std::vector<Routine> doomed;
  while (RoutineTask* t = owner.routines_) {
    Unlink(*t);
    t->dead = true;
    t->parked = false;
    if (!t->finished && t->current && !resuming_.count(t)) doomed.push_back(std::move(t->root));
  }
}

void Engine::Unlink(RoutineTask& t) {
  if (!t.linked) return;
  if (t.ownerPrev)
    t.ownerPrev->ownerNext = t.ownerNext;
  else
    t.owner->routines_ = t.ownerNext;
  if (t.ownerNext) t.ownerNext->ownerPrev = t.ownerPrev;
  t.ownerPrev = t.ownerNext = nullptr;
  t.linked = false;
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
  {
    TraceScope span("routine", "routine", *t.owner);
    t.current.resume();
  }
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
    Unlink(t);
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
      Unlink(t);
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
  BroadcastToAll([&](Component& c) {
    TraceScope span("hook", "OnApplicationPause", c);
    c.OnApplicationPause(paused);
  });
}

void Engine::SendApplicationQuit() {
  BroadcastToAll([](Component& c) {
    TraceScope span("hook", "OnApplicationQuit", c);
    c.OnApplicationQuit();
  });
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
  // A frame starts before stop(): what the caller does there (drawing, showing a window)
  // is part of the frame's length, not added to it.
  auto frameStart = last;
  while (!quitRequested_ && !(stop && stop())) {
    Step(delta);
    ++frames;
    const int fps = targetFrameRate_ > 0 ? targetFrameRate_ : 60;
    auto next = frameStart + std::chrono::nanoseconds(1'000'000'000LL / fps);
    WaitForNextFrame(next);
    auto now = clock::now();
    delta = std::chrono::duration<double>(now - last).count();
    last = now;
    frameStart = now;
  }
  return frames;
}

}  // namespace eh::engine
