// Tweens: values that move from a start to an end over frame-clock time along an easing
// curve, and sequences of them.
//
//   auto& tw = engine.Service<Tweens>();
//   auto t = tw.Position(obj.GetTransform(), {3, 0, 0}, 0.5);   // from where it is then
//   t->SetEase(Ease::OutQuad).SetLoops(2, LoopMode::BackAndForth).SetNumberId(7);
//   auto seq = tw.NewSequence();
//   seq->Append(t).AppendInterval(0.25).Join(other).AppendCallback([] { ... });
//
// Time: the Tweens service advances every playing tween by the frame's delta in the frame
// services step (engine/Engine.h), so a tween made during frame N first moves in frame
// N+1, and a run with Step(dt) is the same on every machine. A tween's state is a
// function of the time it has played: delay first, then `loops` passes of `duration`
// (restarting, or going back and forth), so a long frame can jump over several loops.
// A tweener takes its start value when its delay is over (or when its sequence reaches
// it), unless one was given.
//
// Sequences own the tweens put into them: those no longer play by themselves, and
// identifiers, Kill and IsTweening of the service concern only tweens that play by
// themselves (sequences included). Callbacks in a sequence run when its time passes them
// going forward; they do not run when a back-and-forth loop passes them backwards.
//
// Ends: a tween completes when its last loop ends (never with loops -1, for ever); then
// OnComplete runs and it is gone. Kill(true) first brings it to its end state (the end of
// its current loop for endless ones) and runs OnComplete; Kill(false) stops it where it
// is, with no callback. A tween whose target object was destroyed stops silently the
// next time it would move. An exception from a callback or setter is logged and kills
// that tween only.
//
// Thread: frame loop only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/Engine.h"
#include "engine/Math.h"

namespace eh::engine {

enum class Ease {
  Linear,
  InSine,
  OutSine,
  InOutSine,
  InQuad,
  OutQuad,
  InOutQuad,
  InCubic,
  OutCubic,
  InOutCubic,
  InQuart,
  OutQuart,
  InOutQuart,
  InQuint,
  OutQuint,
  InOutQuint,
  InExpo,
  OutExpo,
  InOutExpo,
  InCirc,
  OutCirc,
  InOutCirc,
  InBack,
  OutBack,
  InOutBack,
  InElastic,
  OutElastic,
  InOutElastic,
  InBounce,
  OutBounce,
  InOutBounce,
};
inline constexpr int kEaseCount = static_cast<int>(Ease::InOutBounce) + 1;

// The curve at t in 0..1: 0 at 0 and 1 at 1 (Back and Elastic overshoot in between).
double EaseValue(Ease e, double t);
const char* EaseName(Ease e);

enum class LoopMode { Restart, BackAndForth };

class Tween : public std::enable_shared_from_this<Tween> {
 public:
  virtual ~Tween();

  // ---- settings; each answers the tween so they chain
  Tween& SetDelay(double seconds);
  Tween& SetEase(Ease e);
  // count: passes of the duration, -1 for ever (0 counts as 1).
  Tween& SetLoops(int count, LoopMode mode = LoopMode::Restart);
  Tween& SetNumberId(int64_t id);
  Tween& SetStringId(std::string id);
  Tween& OnComplete(std::function<void()> fn);
  Tween& OnUpdate(std::function<void()> fn);
  // Stops the tween silently once this object is destroyed.
  Tween& SetTarget(const std::shared_ptr<SceneObject>& obj);

  // ---- control
  void Pause();
  void Play();
  void Kill(bool complete = false);

  // ---- state
  bool IsActive() const { return !killed_ && !finished_; }  // neither killed nor completed
  bool IsPlaying() const { return IsActive() && !paused_; }
  bool IsInSequence() const { return inSequence_; }
  double Delay() const { return delay_; }
  double Duration() const { return duration_; }  // one loop
  int Loops() const { return loops_; }
  // Delay plus every loop; infinity for endless loops.
  double FullDuration() const;
  double Elapsed() const { return elapsed_; }
  const std::optional<int64_t>& NumberId() const { return numberId_; }
  const std::optional<std::string>& StringId() const { return stringId_; }

  // Plays to `time` (delay included) from where it is; used by the service and by
  // sequences. Answers false once the tween is over (completed, killed or target gone).
  bool AdvanceTo(double time);

 protected:
  explicit Tween(double duration) : duration_(duration < 0 ? 0 : duration) {}
  // Called once, when the delay is over.
  virtual void Begin() {}
  // Shows the state at `to` within one loop (0..duration); from: where the last call left
  // it in this pass, for sequences' callbacks.
  virtual void ApplySpan(double from, double to) = 0;
  virtual bool TargetAlive() const;
  double duration_;
  Ease ease_ = Ease::OutQuad;

 private:
  friend class Sequence;
  friend class Tweens;
  // Runs fn; a throw is logged and kills this tween. A template: the hot path must not
  // build a std::function per call.
  template <class F>
  void Guarded(F&& fn) {
    try {
      fn();
    } catch (...) {
      OnError();
    }
  }
  void Callback(const std::function<void()>& fn) {
    if (fn) Guarded([&] { fn(); });
  }
  void OnError();
  double PositionAt(double local, int* loop) const;

  double delay_ = 0;
  int loops_ = 1;
  LoopMode loopMode_ = LoopMode::Restart;
  double elapsed_ = 0;
  bool begun_ = false;
  bool paused_ = false;
  bool killed_ = false;
  bool finished_ = false;
  bool completeCalled_ = false;
  bool inSequence_ = false;
  bool hasTarget_ = false;
  CreatorTag creator_ = CurrentCreator();  // killed when that environment goes
  std::weak_ptr<SceneObject> target_;
  std::optional<int64_t> numberId_;
  std::optional<std::string> stringId_;
  std::function<void()> onComplete_, onUpdate_;
};

// A tween of one value of type V (a number, vector, colour or rotation).
template <class V>
class Tweener : public Tween {
 public:
  using Getter = std::function<V()>;
  using Setter = std::function<void(const V&)>;
  // Start value read by `get` when the delay is over.
  Tweener(Getter get, Setter set, V to, double duration)
      : Tween(duration), get_(std::move(get)), set_(std::move(set)), to_(to) {}
  // A fixed start value.
  Tweener(V from, Setter set, V to, double duration)
      : Tween(duration), set_(std::move(set)), from_(from), to_(to) {}
  const V& From() const { return from_; }
  const V& To() const { return to_; }

 protected:
  void Begin() override {
    if (get_) from_ = get_();
  }
  void ApplySpan(double, double to) override {
    const double t = duration_ > 0 ? EaseValue(ease_, to / duration_) : 1.0;
    set_(Mix(from_, to_, static_cast<float>(t)));
  }

 private:
  static V Mix(const V& a, const V& b, float t) {
    if constexpr (std::is_same_v<V, Quaternion>)
      return glm::slerp(a, b, t);
    else if constexpr (std::is_same_v<V, double>)
      return a + (b - a) * static_cast<double>(t);
    else
      return a + (b - a) * t;
  }
  Getter get_;
  Setter set_;
  V from_{};
  V to_;
};

class Sequence : public Tween {
 public:
  Sequence() : Tween(0) { ease_ = Ease::Linear; }
  // After everything so far.
  Sequence& Append(const std::shared_ptr<Tween>& t);
  // At the start of the last tween appended or inserted (at 0 when there is none).
  Sequence& Join(const std::shared_ptr<Tween>& t);
  // At `at` seconds from the sequence's start.
  Sequence& Insert(double at, const std::shared_ptr<Tween>& t);
  Sequence& AppendInterval(double seconds);
  Sequence& AppendCallback(std::function<void()> fn);
  Sequence& InsertCallback(double at, std::function<void()> fn);

 protected:
  void ApplySpan(double from, double to) override;
  bool TargetAlive() const override { return true; }

 private:
  struct Item {
    double at;
    std::shared_ptr<Tween> tween;  // null for a callback
    std::function<void()> callback;
  };
  void Place(double at, const std::shared_ptr<Tween>& t);
  std::vector<Item> items_;
  double lastStart_ = 0;
};

// The service that plays tweens; also makes them.
class Tweens : public EngineService {
 public:
  explicit Tweens(Engine& e) : engine_(e) {}
  void OnFrame() override;
  // Kills, without callbacks, the tweens a disposed environment's code made.
  void ForgetCreator(CreatorTag creator) override;

  // Registers a tween made by hand, so it plays.
  template <class T>
  std::shared_ptr<T> Add(std::shared_ptr<T> t) {
    playing_.push_back(t);
    return t;
  }
  std::shared_ptr<Tweener<double>> Number(double from, double to, double duration,
                                          std::function<void(const double&)> set);
  std::shared_ptr<Tweener<Vector2>> Vector(Vector2 from, Vector2 to, double duration,
                                           std::function<void(const Vector2&)> set);
  std::shared_ptr<Tweener<Vector3>> Vector(Vector3 from, Vector3 to, double duration,
                                           std::function<void(const Vector3&)> set);
  std::shared_ptr<Tweener<Vector4>> Vector(Vector4 from, Vector4 to, double duration,
                                           std::function<void(const Vector4&)> set);
  std::shared_ptr<Tweener<Color>> Colour(Color from, Color to, double duration,
                                         std::function<void(const Color&)> set);
  // Transform tweens start from the transform's value at their start; targets: the object.
  // world: the world position rather than the local one.
  std::shared_ptr<Tweener<Vector3>> Position(Transform& t, Vector3 to, double duration,
                                             bool world = false);
  std::shared_ptr<Tweener<Quaternion>> Rotation(Transform& t, Quaternion to, double duration,
                                                bool world = false);
  std::shared_ptr<Tweener<Vector3>> Scale(Transform& t, Vector3 to, double duration);
  std::shared_ptr<Sequence> NewSequence();

  // By identifier, over the tweens that play by themselves. Kill answers how many.
  int KillByNumberId(int64_t id, bool complete = false);
  int KillByStringId(const std::string& id, bool complete = false);
  bool IsTweeningNumberId(int64_t id, bool alsoPlaying = false) const;
  bool IsTweeningStringId(const std::string& id, bool alsoPlaying = false) const;
  int KillAll(bool complete = false);
  // Active tweens that play by themselves.
  size_t ActiveCount() const;

 private:
  template <class P>
  int KillWhere(P match, bool complete);
  Engine& engine_;
  std::vector<std::shared_ptr<Tween>> playing_;
};

}  // namespace eh::engine
