// The headless engine: scene objects, the frame loop, time, input, notifications,
// directories and the per-engine services (preferences, resources, web requests...).
//
// Order of work inside one frame (Step):
//   1. clock: time advances by delta (the frame clock reads the time at frame start);
//      the back key pressed since the last frame becomes "down in this frame"
//   2. frame services (web requests, archive loads) make progress without blocking
//   3. Start hooks of components that have not started (so Start precedes Update)
//   4. fixed steps due by the fixed clock: FixedUpdate hooks, then FixedStep routines
//   5. Update hooks
//   6. routines whose wait is over (next frame, seconds, until/while, async, child)
//   7. LateUpdate hooks
//   8. EndOfFrame routines
//   9. delayed destroys that are due; deferred destroys: OnDisable, OnDestroy, removal
//      (a destroyed object's children go with it); then a requested scene load
// Services (step 2) include the tweens (engine/Tween.h: they advance by this frame's
// delta) and the input (engine/Input.h: the events due by this frame's clock).
// The fixed step (step 4) runs as often as whole fixed steps fit into the frame clock
// since the last one: none in a short frame, several in a long one (at most 50 per
// frame); its length is EngineConfig::fixedStep, changed at run time by SetFixedStep.
// An exception escaping a hook or routine is logged at error level; the rest of that
// hook or routine is skipped and the frame goes on.
// A profiler sees each frame, the services (step 2), each hook and each routine resume
// through the trace points of engine/Trace.h; without one they cost a test each.
//
// Thread: frame loop only, except where a member says otherwise.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_set>
#include <vector>

#include "engine/Object.h"
#include "engine/PlatformServices.h"
#include "engine/Routine.h"

namespace eh::engine {

struct EngineConfig {
  std::filesystem::path persistentDataDir;  // writable, survives restarts
  std::filesystem::path packagedAssetsDir;  // read-only, shipped with the package
  std::filesystem::path appDataDir;         // application data directory
  std::filesystem::path resourcesDir;       // built-in text resources
  // Development runs: script modules come from loose files below this folder instead of
  // the script archive. Empty on a device and in a normal run.
  std::filesystem::path scriptSourceDir;
  std::string platform = "Linux";  // Application.Platform
  bool isEditor = false;
  double fixedStep = 0.02;  // seconds of frame clock between fixed steps (0: none)
  // The screen the scripts see, in pixels, and its density in dots per inch.
  int screenWidth = 540;
  int screenHeight = 960;
  float screenDpi = 160.f;
  // What the device provides (clipboard, URLs, device facts...), chosen by whoever makes
  // the engine; empty members are errors when used.
  PlatformServices platformServices;
};

// A per-engine service, made on first use by Engine::Service<T>() and destroyed with
// the engine, in reverse order of creation. OnFrame runs at step 2 of every frame.
// OnIdle runs between frames, while the real-time loop waits for the next one: a service
// with work in flight may go on with it there (on the frame loop's thread) and must
// return by `until`. It runs no hook, routine or script: what it finishes is handed on at
// the next frame's OnFrame.
class EngineService {
 public:
  virtual ~EngineService() = default;
  virtual void OnFrame() {}
  virtual void OnIdle(std::chrono::steady_clock::time_point until) { (void)until; }
  // The environment `creator` is being disposed (Engine::DestroyCreatedBy): drop what its
  // code left with the service (callbacks that would otherwise call into it).
  virtual void ForgetCreator(CreatorTag /*creator*/) {}
};

class RoutineTask;

class Engine {
 public:
  explicit Engine(EngineConfig config);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The engine of this process (the last one constructed and not yet destroyed).
  static Engine& Current();
  static Engine* CurrentOrNull();
  // Whether the calling thread is the frame loop: the thread that made a live engine.
  // Thread: any (it reads only the caller's own thread state).
  static bool OnFrameLoop();

  const EngineConfig& Config() const { return config_; }

  // ---- frame loop
  void Step(double delta);
  // Runs frames in real time at TargetFrameRate() until Quit() or stop() returns true.
  // Returns the number of frames run.
  int64_t RunRealtime(const std::function<bool()>& stop = {});
  // The wait between two frames of a paced loop: the services' OnIdle get the time up
  // to `until`, then the thread sleeps whatever is left of it.
  void WaitForNextFrame(std::chrono::steady_clock::time_point until);
  // Ask the real-time loop to stop after this frame. Thread: any.
  void Quit() { quitRequested_ = true; }
  bool QuitRequested() const { return quitRequested_; }
  // A quit with the process's exit status (a script's os.exit): Quit, and the status is
  // kept for whoever ends the process. The first status asked for stays.
  void RequestExit(int status);
  std::optional<int> ExitStatus() const { return exitStatus_; }

  // ---- time
  double Time() const { return time_; }  // seconds since start, as of this frame's start
  double DeltaTime() const { return delta_; }
  int64_t FrameCount() const { return frameCount_; }
  double RealTime() const;  // wall clock since the engine was made
  int TargetFrameRate() const { return targetFrameRate_; }
  void SetTargetFrameRate(int fps) { targetFrameRate_ = fps; }
  double FixedStepLength() const { return config_.fixedStep; }
  // Seconds between fixed steps; 0 turns them off. std::invalid_argument for a negative
  // or not-a-number length.
  void SetFixedStep(double seconds);
  int64_t FixedStepCount() const { return fixedCount_; }

  // ---- objects and scenes
  SceneObject& CreateSceneObject(std::string name);
  std::shared_ptr<SceneObject> CreateSceneObjectPtr(std::string name);
  // The object (or component) is dead at once; its OnDisable and OnDestroy hooks run and
  // it goes at the end of this frame, or now between frames, except when asked for from
  // the Awake or OnEnable hook of a component being added: then at the next frame's end.
  void Destroy(SceneObject& obj);
  void Destroy(Component& c);
  // Destroys the object at the end of the first frame whose clock is `seconds` later
  // (at once, as Destroy, for 0 or less).
  void DestroyAfter(SceneObject& obj, double seconds);
  // Destroys every live object, component and routine that code of `creator` made
  // (engine/Creator.h), persistent ones included; nothing for 0 (the host). Objects go
  // as Destroy takes them: at once between frames, at this frame's end inside one.
  void DestroyCreatedBy(CreatorTag creator);
  // Whether destroys wait for the end of this frame, or are being finished now.
  bool DestroysPending() const {
    return !pendingDestroy_.empty() || !pendingComponentDestroy_.empty() || finishing_;
  }
  // Runs fn once the destroys asked for so far have run their hooks: at once when none
  // wait, else after this frame's destroys (or the engine's own teardown).
  void AfterDestroys(std::function<void()> fn);
  // The first live object with that name, or null.
  SceneObject* Find(std::string_view name) const;
  std::vector<std::shared_ptr<SceneObject>> Objects() const;
  // Kept, with its children, when a scene loads alone.
  void PersistAcrossSceneLoads(SceneObject& obj);
  void RegisterScene(std::string name, std::function<void(Engine&)> build);
  // Loads a registered scene at the end of this frame (or now, before the first frame):
  // every object not marked persistent is destroyed, then the scene's builder runs.
  void LoadScene(const std::string& name);
  // The same for a scene built by `build` (scene files: engine/Scene.h).
  void LoadScene(std::string name, std::function<void(Engine&)> build);
  const std::string& SceneName() const { return sceneName_; }

  // ---- input and notifications
  // The back key (Escape on a terminal). Thread: any; seen as down in the next frame,
  // unless the back-key taker took it.
  void PressBackKey() {
    if (backKeyTaker_ && backKeyTaker_()) return;
    backPending_ = true;
  }
  // What may take the back key before the game sees it, as a phone's window system does
  // for an open dialog; answers true when it took the key. Set before any thread can press
  // the key; the taker is called on the pressing thread.
  void SetBackKeyTaker(std::function<bool()> taker) { backKeyTaker_ = std::move(taker); }
  bool BackKeyDown() const { return backDown_; }
  void SendApplicationPause(bool paused);
  void SendApplicationQuit();

  // ---- the device's services
  // The platform service T (one of engine/platform/), as given in
  // Config().platformServices; PlatformError when it was not given. Thread: any (the set
  // never changes; the service's header says which thread calls it).
  template <class T>
  T& Platform() const {
    return config_.platformServices.Get<T>();
  }

  // ---- services
  template <class T>
  T& Service() {
    auto it = services_.find(std::type_index(typeid(T)));
    if (it != services_.end()) return static_cast<T&>(*it->second);
    auto s = std::make_unique<T>(*this);
    T& ref = *s;
    serviceOrder_.push_back(std::type_index(typeid(T)));
    serviceList_.push_back(s.get());
    services_.emplace(std::type_index(typeid(T)), std::move(s));
    return ref;
  }

  // Runs fn; whatever it throws is logged as an error of `where`, as a hook's would be,
  // and the caller goes on.
  void Guard(const char* where, const std::function<void()>& fn);

  // ---- used by components and routines
  void StartRoutineOn(Component& owner, Routine routine);
  void StopRoutinesOf(Component& owner);
  void Park(RoutineTask* task, WaitSpec spec);  // a routine's innermost level suspends

 private:
  friend class SceneObject;
  friend class Component;
  friend class Transform;
  void OnAttached(Component& c);
  void OnActiveChanged(SceneObject& obj);
  void OnEnabledChanged(Component& c);
  void CallEnable(Component& c);
  static void Refresh(Component& c);
  void CallDisable(Component& c);
  void RunStarts();
  void RunHookList(uint32_t bit);
  // Logs the error a frame hook of c raised, naming the hook, the component and its
  // object. The same error again from the same hook is counted instead, the count logged
  // every kRepeatedErrorSeconds: one failing Update would otherwise flood the log.
  void HookFailed(Component& c, uint32_t bit);
  static constexpr double kRepeatedErrorSeconds = 5;
  struct HookErrorRun {
    std::string text;
    uint64_t repeats = 0;
    double since = 0;
  };
  std::map<std::pair<const Component*, uint32_t>, HookErrorRun> hookErrors_;
  void RunRoutines(int phase);
  void FinishDestroys();
  void RunAfterDestroys();
  void RunDelayedDestroys();
  void DestroyNow(SceneObject& obj);
  static void Subtree(SceneObject& obj, std::vector<std::shared_ptr<SceneObject>>& out);
  void ReleaseTornDown();
  void ForgetHooks(Component& c);
  void CompactHookLists();
  void RemoveObject(SceneObject& obj);
  void ResumeTask(RoutineTask& t);
  static void Unlink(RoutineTask& t);
  void BroadcastToAll(const std::function<void(Component&)>& fn);

  EngineConfig config_;
  Engine* previous_ = nullptr;

  double time_ = 0;
  double delta_ = 0;
  double fixedTime_ = 0;
  int64_t fixedCount_ = 0;
  int64_t frameCount_ = 0;
  int targetFrameRate_ = 60;
  std::atomic<bool> quitRequested_{false};
  std::atomic<bool> backPending_{false};
  std::function<bool()> backKeyTaker_;
  bool backDown_ = false;
  bool inFrame_ = false;
  int attaching_ = 0;       // OnAttached calls on the stack (Awake/OnEnable of a new component)
  bool finishing_ = false;  // FinishDestroys is on the stack: new destroys join its loop
  int64_t startNanos_ = 0;

  // Every object not yet torn down, in order of creation; a torn-down one leaves a null
  // (objectHoles_ of them) until the list is compacted, so leaving costs the same
  // whatever the scene's size.
  std::vector<std::shared_ptr<SceneObject>> objects_;
  size_t objectHoles_ = 0;
  // Torn down in this destroy pass, kept until the live parents they hung below
  // (unlinkParents_) have dropped them from their children: one pass over each such
  // parent's children, however many of them go.
  std::vector<std::shared_ptr<SceneObject>> tornDown_;
  std::vector<std::shared_ptr<SceneObject>> unlinkParents_;
  std::vector<std::shared_ptr<SceneObject>> pendingDestroy_;
  std::vector<std::shared_ptr<Component>> pendingComponentDestroy_;
  std::vector<std::weak_ptr<Component>> pendingStart_;
  std::vector<std::function<void()>> afterDestroys_;
  std::optional<int> exitStatus_;
  struct DelayedDestroy {
    double at;
    uint64_t seq;  // order of asking
    std::weak_ptr<SceneObject> obj;
    static bool Later(const DelayedDestroy& a, const DelayedDestroy& b) {
      return a.at > b.at || (a.at == b.at && a.seq > b.seq);
    }
  };
  // A heap, soonest first: a frame looks at the due ones only, however many wait.
  std::vector<DelayedDestroy> delayedDestroy_;
  uint64_t delayedSeq_ = 0;
  // Per-hook lists (HookBits order: update, late, fixed). A destroyed component's entry
  // becomes null before the engine drops it (hookHoles_ of them per list); the lists are
  // compacted between frames once half of one is holes.
  std::vector<Component*> hookLists_[3];
  size_t hookHoles_[3] = {};
  bool listsDirty_ = false;

  std::map<std::string, std::function<void(Engine&)>> scenes_;
  std::string sceneName_;
  std::string pendingScene_;
  std::function<void(Engine&)> pendingSceneBuild_;

  std::vector<std::unique_ptr<RoutineTask>> tasks_;
  std::unordered_set<RoutineTask*> resuming_;  // tasks whose code is on the stack now
  uint64_t phaseSeq_ = 0;

  std::map<std::type_index, std::unique_ptr<EngineService>> services_;
  std::vector<std::type_index> serviceOrder_;
  std::vector<EngineService*> serviceList_;
};

// Frame clock accessors for code that has no engine reference at hand.
struct FrameClock {
  static double Time() { return Engine::Current().Time(); }
  static double DeltaTime() { return Engine::Current().DeltaTime(); }
  static int64_t FrameCount() { return Engine::Current().FrameCount(); }
  static double RealTime() { return Engine::Current().RealTime(); }
};

}  // namespace eh::engine
