/*
 * Plays values along easing curves over time, singly or arranged on a sequence's timeline. Tweens
 * makes the tweens and holds them in playing_; each OnFrame adds the frame's delta to a tween's
 * elapsed time and calls AdvanceTo, which cuts the step at loop boundaries and hands each piece to
 * ApplySpan. A Tweener turns a piece into a value for its setter, while a Sequence turns it into
 * AdvanceTo calls on its items, so sequences nest by recursion. Setters and callbacks run under
 * Guarded, so their exceptions end a tween rather than the frame. Ended tweens are only flagged at
 * first and leave the list when OnFrame has finished its pass.
 */
#include "engine/Tween.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "engine/Error.h"

namespace eh::engine {

// ---------------------------------------------------------------- easing curves

namespace {

constexpr double kPi = 3.14159265358979323846;

// Four parabolas of the same steepness, each shifted so that neighbours meet at 1: at t = 1/d the
// first gives n/d² = 1, and the second gives n·(0.5/d)² + 0.75 = 0.25 + 0.75 = 1. Changing n, d or
// an offset alone opens a jump between the pieces.
double BounceOut(double t) {
  constexpr double n = 7.5625, d = 2.75;
  if (t < 1 / d) return n * t * t;
  if (t < 2 / d) {
    t -= 1.5 / d;
    return n * t * t + 0.75;
  }
  if (t < 2.5 / d) {
    t -= 2.25 / d;
    return n * t * t + 0.9375;
  }
  t -= 2.625 / d;
  return n * t * t + 0.984375;
}

}  // namespace

double EaseValue(Ease e, double t) {
  // The ends are returned exactly because some formulas miss them: InExpo at 0 would give 2^-10,
  // about 0.001, and OutExpo at 1 would give about 0.999, leaving a tween short of its end value.
  // The limits also keep the square roots of the Circ curves from going negative.
  if (t <= 0) return 0;
  if (t >= 1) return 1;
  // c3 = c1 + 1 makes InBack end at c3 - c1 = 1. c2 plays the same part in InOutBack, whose halves
  // both give 0.5 at t = 0.5.
  constexpr double c1 = 1.70158, c2 = c1 * 1.525, c3 = c1 + 1;
  constexpr double c4 = 2 * kPi / 3, c5 = 2 * kPi / 4.5;
  const double u = 1 - t;       // for the Out curves
  const double w = -2 * t + 2;  // for the second half of InOut
  switch (e) {
    case Ease::Linear:
      return t;
    case Ease::InSine:
      return 1 - std::cos(t * kPi / 2);
    case Ease::OutSine:
      return std::sin(t * kPi / 2);
    case Ease::InOutSine:
      return -(std::cos(kPi * t) - 1) / 2;
    case Ease::InQuad:
      return t * t;
    case Ease::OutQuad:
      return 1 - u * u;
    case Ease::InOutQuad:
      return t < 0.5 ? 2 * t * t : 1 - w * w / 2;
    case Ease::InCubic:
      return t * t * t;
    case Ease::OutCubic:
      return 1 - u * u * u;
    case Ease::InOutCubic:
      return t < 0.5 ? 4 * t * t * t : 1 - w * w * w / 2;
    case Ease::InQuart:
      return t * t * t * t;
    case Ease::OutQuart:
      return 1 - u * u * u * u;
    case Ease::InOutQuart:
      return t < 0.5 ? 8 * t * t * t * t : 1 - w * w * w * w / 2;
    case Ease::InQuint:
      return t * t * t * t * t;
    case Ease::OutQuint:
      return 1 - u * u * u * u * u;
    case Ease::InOutQuint:
      return t < 0.5 ? 16 * t * t * t * t * t : 1 - w * w * w * w * w / 2;
    case Ease::InExpo:
      return std::pow(2, 10 * t - 10);
    case Ease::OutExpo:
      return 1 - std::pow(2, -10 * t);
    case Ease::InOutExpo:
      return t < 0.5 ? std::pow(2, 20 * t - 10) / 2 : (2 - std::pow(2, -20 * t + 10)) / 2;
    case Ease::InCirc:
      return 1 - std::sqrt(1 - t * t);
    case Ease::OutCirc:
      return std::sqrt(1 - u * u);
    case Ease::InOutCirc:
      return t < 0.5 ? (1 - std::sqrt(1 - 4 * t * t)) / 2 : (std::sqrt(1 - w * w) + 1) / 2;
    case Ease::InBack:
      return c3 * t * t * t - c1 * t * t;
    case Ease::OutBack:
      return 1 - c3 * u * u * u + c1 * u * u;
    case Ease::InOutBack:
      return t < 0.5 ? (4 * t * t * ((c2 + 1) * 2 * t - c2)) / 2
                     : (w * w * ((c2 + 1) * (t * 2 - 2) + c2) + 2) / 2;
    case Ease::InElastic:
      return -std::pow(2, 10 * t - 10) * std::sin((t * 10 - 10.75) * c4);
    case Ease::OutElastic:
      return std::pow(2, -10 * t) * std::sin((t * 10 - 0.75) * c4) + 1;
    case Ease::InOutElastic:
      return t < 0.5 ? -(std::pow(2, 20 * t - 10) * std::sin((20 * t - 11.125) * c5)) / 2
                     : (std::pow(2, -20 * t + 10) * std::sin((20 * t - 11.125) * c5)) / 2 + 1;
    case Ease::InBounce:
      return 1 - BounceOut(1 - t);
    case Ease::OutBounce:
      return BounceOut(t);
    case Ease::InOutBounce:
      // Each half squeezes a whole bounce into half the time and height, the first one mirrored: t
      // = 0.25 gives (1 - BounceOut(0.5)) / 2.
      return t < 0.5 ? (1 - BounceOut(1 - 2 * t)) / 2 : (1 + BounceOut(2 * t - 1)) / 2;
  }
  // Reached only by a value outside the enumerators, which then moves linearly.
  return t;
}

const char* EaseName(Ease e) {
  // Indexed by the enumerator's value, so the order must follow Ease exactly; a new curve needs
  // its name at the same position.
  static const char* const kNames[kEaseCount] = {
      "Linear",     "InSine",    "OutSine",    "InOutSine",    "InQuad",   "OutQuad",
      "InOutQuad",  "InCubic",   "OutCubic",   "InOutCubic",   "InQuart",  "OutQuart",
      "InOutQuart", "InQuint",   "OutQuint",   "InOutQuint",   "InExpo",   "OutExpo",
      "InOutExpo",  "InCirc",    "OutCirc",    "InOutCirc",    "InBack",   "OutBack",
      "InOutBack",  "InElastic", "OutElastic", "InOutElastic", "InBounce", "OutBounce",
      "InOutBounce"};
  int i = static_cast<int>(e);
  return i >= 0 && i < kEaseCount ? kNames[i] : "Linear";
}

// ---------------------------------------------------------------- tween

Tween::~Tween() = default;

Tween& Tween::SetDelay(double seconds) {
  // Written as a test for > 0 so that NaN becomes 0 as well as negative delays.
  delay_ = seconds > 0 ? seconds : 0;
  return *this;
}
Tween& Tween::SetEase(Ease e) {
  ease_ = e;
  return *this;
}
Tween& Tween::SetLoops(int count, LoopMode mode) {
  // Place has already added this tween's full duration to its sequence, and an infinite one would
  // leave the sequence without an end.
  if (inSequence_ && count < 0)
    throw std::invalid_argument("a tween in a sequence cannot loop for ever");
  loops_ = count < 0 ? -1 : std::max(count, 1);
  loopMode_ = mode;
  return *this;
}
Tween& Tween::SetNumberId(int64_t id) {
  numberId_ = id;
  return *this;
}
Tween& Tween::SetStringId(std::string id) {
  stringId_ = std::move(id);
  return *this;
}
Tween& Tween::OnComplete(std::function<void()> fn) {
  onComplete_ = std::move(fn);
  return *this;
}
Tween& Tween::OnUpdate(std::function<void()> fn) {
  onUpdate_ = std::move(fn);
  return *this;
}
Tween& Tween::SetTarget(const std::shared_ptr<SceneObject>& obj) {
  target_ = obj;
  // Remembered separately because an expired weak_ptr looks the same as one never set: without the
  // flag, a tween with no target would count as one whose target has gone.
  hasTarget_ = obj != nullptr;
  return *this;
}

void Tween::Pause() {
  paused_ = true;
}
void Tween::Play() {
  paused_ = false;
}

bool Tween::TargetAlive() const {
  auto o = target_.lock();
  return o && o->IsAlive();
}

// The delay counts once, not per loop: delay 0.5, duration 2 and 3 loops give 6.5.
double Tween::FullDuration() const {
  if (loops_ < 0) return std::numeric_limits<double>::infinity();
  return delay_ + duration_ * loops_;
}

// Called from the catch block in Guarded, while the exception is still the current one. Setting
// killed_ makes the running AdvanceTo answer false and later calls return at once.
void Tween::OnError() {
  LogCurrentError("a tween");
  killed_ = true;
}

// Position within its loop for `local` seconds after the delay, and which loop.
double Tween::PositionAt(double local, int* loop) const {
  if (duration_ <= 0) {
    *loop = 0;
    return 0;
  }
  double k = std::floor(local / duration_);
  // The exact end belongs to the last loop. With duration 2 and 2 loops, local 4 gives k = 2,
  // capped to 1, so the position is 2 (the end) and not 0 of a third loop; back and forth then
  // turns it into 0.
  if (loops_ > 0) k = std::min(k, static_cast<double>(loops_ - 1));
  *loop = static_cast<int>(std::min(k, 1e9));
  double pos = std::clamp(local - k * duration_, 0.0, duration_);
  if (loopMode_ == LoopMode::BackAndForth && (*loop % 2) == 1) pos = duration_ - pos;
  return pos;
}

namespace {
// Sequences need to know whether a span starts a fresh pass (callbacks at its start run).
thread_local bool t_freshPass = false;
}  // namespace

// `time` is absolute, counted from the start of the delay, not a step. Moving forward plays every
// loop between the old and the new time; moving back only shows the state there.
bool Tween::AdvanceTo(double time) {
  if (killed_) return false;
  if (hasTarget_ && !TargetAlive()) {
    killed_ = true;  // its object went: stop without a word
    return false;
  }
  const double prev = elapsed_;
  elapsed_ = time;
  if (time < prev) {  // a sequence went back: show the state there, no callbacks
    // Clearing both lets the tween complete again, OnComplete included, when its sequence next
    // plays it to the end.
    finished_ = completeCalled_ = false;
    if (!begun_) return true;
    int loop = 0;
    const double pos = time < delay_ ? 0 : PositionAt(time - delay_, &loop);
    // An empty span that is not fresh matches no callback time, so a nested sequence moves its
    // tweens back without running its callbacks.
    t_freshPass = false;
    Guarded([&] { ApplySpan(pos, pos); });
    return !killed_;
  }
  if (time < delay_) return true;
  bool fresh = false;
  if (!begun_) {
    begun_ = true;
    fresh = true;
    Guarded([&] { Begin(); });
  }
  const double span = FullDuration() - delay_;
  // Time spent in the delay is cut off the start, and time beyond the last loop off the end. For
  // endless loops span is infinite, so b is never cut.
  const double a = std::max(prev - delay_, 0.0), b = std::min(time - delay_, span);
  if (duration_ <= 0) {
    t_freshPass = fresh;
    // With no duration there are no loops to walk; one call is enough, and a Tweener shows its end
    // value for it.
    Guarded([&] { ApplySpan(0, 0); });
  } else {
    int la = 0, lb = 0;
    PositionAt(a, &la);
    PositionAt(b, &lb);
    // One span per loop touched. With duration 1 and 3 loops, going from a = 0.7 to b = 2.5
    // applies 0.7 to 1, 0 to 1 and 0 to 0.5; back and forth, the middle one runs 1 to 0. Stopping
    // on killed_ keeps a failed setter from being called for the remaining loops.
    for (int i = la; i <= lb && !killed_; ++i) {
      const double s = i == la ? a - i * duration_ : 0;
      const double e = i == lb ? b - i * duration_ : duration_;
      const bool back = loopMode_ == LoopMode::BackAndForth && i % 2 == 1;
      // Loops after the first one touched start at their beginning. A step ending exactly on a
      // boundary already opens the next loop with an empty fresh span, and the following step,
      // starting in that same loop, is not fresh, so callbacks at 0 run once.
      t_freshPass = fresh || i != la;
      Guarded([&] {
        if (back)
          ApplySpan(duration_ - s, duration_ - e);
        else
          ApplySpan(s, e);
      });
    }
  }
  if (killed_) return false;
  // Runs once per advance, however many loops were crossed, and after the new state is shown.
  Callback(onUpdate_);
  if (time >= FullDuration() && !killed_) {
    // Set before OnComplete runs, so inside the callback the tween is no longer active and
    // Kill(true) does not advance it again.
    finished_ = true;
    if (!completeCalled_) {
      completeCalled_ = true;
      Callback(onComplete_);
    }
    return false;
  }
  return !killed_;
}

void Tween::Kill(bool complete) {
  if (killed_) return;
  if (complete && !finished_) {
    double end = FullDuration();
    if (!std::isfinite(end)) {  // the end of the loop it is in
      const double local = std::max(elapsed_ - delay_, 0.0);
      end = delay_ + (duration_ > 0 ? (std::floor(local / duration_) + 1) * duration_ : 0);
    }
    AdvanceTo(end);
    // An endless tween never reaches its full duration, so AdvanceTo has not run OnComplete for
    // it; a finite one has, and completeCalled_ prevents a second call. If the advance killed the
    // tween, through an error or a lost target, the callback is left out.
    if (!completeCalled_ && !killed_) {
      completeCalled_ = true;
      Callback(onComplete_);
    }
  }
  killed_ = true;
}

// ---------------------------------------------------------------- sequence

void Sequence::Place(double at, const std::shared_ptr<Tween>& t) {
  if (!t) throw std::invalid_argument("no tween to put into the sequence");
  if (t.get() == this) throw std::invalid_argument("a sequence cannot contain itself");
  if (t->inSequence_) throw std::invalid_argument("the tween is in a sequence already");
  if (t->loops_ < 0)
    throw std::invalid_argument("a tween that loops for ever cannot go into a sequence");
  if (t->begun_) throw std::invalid_argument("the tween has started already");
  t->inSequence_ = true;
  at = std::max(at, 0.0);
  Item item{at, t, {}};
  // upper_bound places the item after those with the same time, so items starting together are
  // applied in the order they were added.
  auto pos = std::upper_bound(items_.begin(), items_.end(), at,
                              [](double v, const Item& i) { return v < i.at; });
  items_.insert(pos, std::move(item));
  lastStart_ = at;
  duration_ = std::max(duration_, at + t->FullDuration());
}

// duration_ is the end of the longest item plus any intervals. A 1 s tween, an interval of 0.5 and
// a 2 s tween put the last at 1.5 and make the length 3.5; a Join then also starts at 1.5.
Sequence& Sequence::Append(const std::shared_ptr<Tween>& t) {
  Place(duration_, t);
  return *this;
}

Sequence& Sequence::Join(const std::shared_ptr<Tween>& t) {
  Place(lastStart_, t);
  return *this;
}

Sequence& Sequence::Insert(double at, const std::shared_ptr<Tween>& t) {
  Place(at, t);
  return *this;
}

Sequence& Sequence::AppendInterval(double seconds) {
  // No item is stored; only the end moves, and the next Append starts there.
  if (seconds > 0) duration_ += seconds;
  return *this;
}

Sequence& Sequence::AppendCallback(std::function<void()> fn) {
  return InsertCallback(duration_, std::move(fn));
}

Sequence& Sequence::InsertCallback(double at, std::function<void()> fn) {
  at = std::max(at, 0.0);
  auto pos = std::upper_bound(items_.begin(), items_.end(), at,
                              [](double v, const Item& i) { return v < i.at; });
  // lastStart_ stays as it is, so a Join after a callback still lines up with the last tween.
  items_.insert(pos, Item{at, nullptr, std::move(fn)});
  duration_ = std::max(duration_, at);
  return *this;
}

void Sequence::ApplySpan(double from, double to) {
  // Read before anything else, because the AdvanceTo calls below overwrite the shared flag for
  // their own spans.
  const bool fresh = t_freshPass;
  if (to >= from) {
    for (size_t i = 0; i < items_.size(); ++i) {
      Item& it = items_[i];  // callbacks may not add items: the list is fixed by then
      if (it.tween) {
        // A tween not yet reached stays untouched, so it does not read its start value early. One
        // that has begun still gets the negative time: after a restart this puts it back to its
        // start.
        if (to < it.at && !it.tween->begun_) continue;
        // Already at its end and staying there: advancing it again would repeat its OnUpdate on
        // each frame.
        if (it.tween->finished_ && to - it.at >= it.tween->FullDuration()) continue;
        it.tween->AdvanceTo(std::min(to - it.at, it.tween->FullDuration()));
      } else if ((it.at > from || (fresh && it.at == from)) && it.at <= to && it.callback) {
        // A callback belongs to the span that ends on it: one at 0.5 runs in 0.3 to 0.5, not again
        // in 0.5 to 0.7. That rule alone would lose one at 0, which is why a fresh pass also
        // accepts its own start.
        it.callback();
      }
    }
  } else {
    // Backwards in time, so the latest items are undone first; where several drive the same value,
    // the earliest is applied last and decides what shows.
    for (size_t i = items_.size(); i-- > 0;) {
      Item& it = items_[i];
      if (it.tween && it.tween->begun_)
        it.tween->AdvanceTo(std::min(to - it.at, it.tween->FullDuration()));
    }
  }
}

// ---------------------------------------------------------------- the service

void Tweens::OnFrame() {
  const double dt = engine_.DeltaTime();
  const size_t n = playing_.size();  // tweens made by callbacks now start next frame
  for (size_t i = 0; i < n; ++i) {
    // The list keeps it alive; callbacks may append (moving the handles, not the tweens).
    Tween* t = playing_[i].get();
    // Paused tweens keep their elapsed time and stay in the list. Tweens taken into a sequence are
    // skipped here, or they would advance twice.
    if (!t->IsPlaying() || t->inSequence_) continue;
    t->AdvanceTo(t->elapsed_ + dt);
  }
  // Removal waits until the loop is over so that its indices stay valid. A tween in a sequence
  // lives on through the sequence's own handle.
  std::erase_if(playing_,
                [](const std::shared_ptr<Tween>& t) { return !t->IsActive() || t->inSequence_; });
}

void Tweens::ForgetCreator(CreatorTag creator) {
  for (auto& t : playing_)
    if (t->creator_ == creator) t->Kill(false);
}

// Passing a value instead of a getter fixes the start now; the transform tweens below pass a
// getter, which is read when the tween begins.
std::shared_ptr<Tweener<double>> Tweens::Number(double from, double to, double duration,
                                                std::function<void(const double&)> set) {
  return Add(std::make_shared<Tweener<double>>(from, std::move(set), to, duration));
}

std::shared_ptr<Tweener<Vector2>> Tweens::Vector(Vector2 from, Vector2 to, double duration,
                                                 std::function<void(const Vector2&)> set) {
  return Add(std::make_shared<Tweener<Vector2>>(from, std::move(set), to, duration));
}
std::shared_ptr<Tweener<Vector3>> Tweens::Vector(Vector3 from, Vector3 to, double duration,
                                                 std::function<void(const Vector3&)> set) {
  return Add(std::make_shared<Tweener<Vector3>>(from, std::move(set), to, duration));
}
std::shared_ptr<Tweener<Vector4>> Tweens::Vector(Vector4 from, Vector4 to, double duration,
                                                 std::function<void(const Vector4&)> set) {
  return Add(std::make_shared<Tweener<Vector4>>(from, std::move(set), to, duration));
}
std::shared_ptr<Tweener<Color>> Tweens::Colour(Color from, Color to, double duration,
                                               std::function<void(const Color&)> set) {
  return Add(std::make_shared<Tweener<Color>>(from, std::move(set), to, duration));
}

namespace {
// The transform through its object's handle: a raw pointer would dangle once it is gone,
// and the target check runs before every use.
template <class F>
auto OnTransform(Transform& t, F f) {
  return [obj = std::weak_ptr<SceneObject>(t.OwnerPtr()), f](auto&&... args) {
    if (auto o = obj.lock()) return f(o->GetTransform(), args...);
    throw std::runtime_error("the tween's object is gone");
  };
}
}  // namespace

std::shared_ptr<Tweener<Vector3>> Tweens::Position(Transform& t, Vector3 to, double duration,
                                                   bool world) {
  auto tw = std::make_shared<Tweener<Vector3>>(
      OnTransform(t, [world](Transform& x) { return world ? x.Position() : x.LocalPosition(); }),
      OnTransform(t,
                  [world](Transform& x, const Vector3& v) {
                    world ? x.SetPosition(v) : x.SetLocalPosition(v);
                  }),
      to, duration);
  // With the target set, AdvanceTo ends the tween quietly once the object is destroyed, before the
  // getter or setter could throw.
  tw->SetTarget(t.OwnerPtr());
  return Add(tw);
}

// Built like Position, but the end rotation is normalized first, since slerp expects unit
// quaternions.
std::shared_ptr<Tweener<Quaternion>> Tweens::Rotation(Transform& t, Quaternion to, double duration,
                                                      bool world) {
  auto tw = std::make_shared<Tweener<Quaternion>>(
      OnTransform(t, [world](Transform& x) { return world ? x.Rotation() : x.LocalRotation(); }),
      OnTransform(t,
                  [world](Transform& x, const Quaternion& q) {
                    world ? x.SetRotation(q) : x.SetLocalRotation(q);
                  }),
      glm::normalize(to), duration);
  tw->SetTarget(t.OwnerPtr());
  return Add(tw);
}

std::shared_ptr<Tweener<Vector3>> Tweens::Scale(Transform& t, Vector3 to, double duration) {
  auto tw = std::make_shared<Tweener<Vector3>>(
      OnTransform(t, [](Transform& x) { return x.LocalScale(); }),
      OnTransform(t, [](Transform& x, const Vector3& v) { x.SetLocalScale(v); }), to, duration);
  tw->SetTarget(t.OwnerPtr());
  return Add(tw);
}

// Plays from the next OnFrame like other tweens, so fill it before then: an empty sequence has
// duration 0 and completes on its first advance.
std::shared_ptr<Sequence> Tweens::NewSequence() {
  return Add(std::make_shared<Sequence>());
}

template <class P>
int Tweens::KillWhere(P match, bool complete) {
  // Matches are collected first because Kill(true) runs callbacks, which may add tweens and so
  // invalidate a loop over playing_. The handles also keep the tweens alive meanwhile. The answer
  // counts the matches, including one that an earlier match's callback has just ended.
  std::vector<std::shared_ptr<Tween>> hits;
  for (auto& t : playing_)
    if (t->IsActive() && !t->inSequence_ && match(*t)) hits.push_back(t);
  for (auto& t : hits) t->Kill(complete);
  return static_cast<int>(hits.size());
}

int Tweens::KillByNumberId(int64_t id, bool complete) {
  // A tween without an identifier holds an empty optional, which equals no id, not even 0.
  return KillWhere([id](const Tween& t) { return t.numberId_ == id; }, complete);
}

int Tweens::KillByStringId(const std::string& id, bool complete) {
  return KillWhere([&id](const Tween& t) { return t.stringId_ == id; }, complete);
}

int Tweens::KillAll(bool complete) {
  return KillWhere([](const Tween&) { return true; }, complete);
}

// alsoPlaying narrows the question: when true, a paused tween no longer counts.
bool Tweens::IsTweeningNumberId(int64_t id, bool alsoPlaying) const {
  for (auto& t : playing_)
    if (t->IsActive() && !t->inSequence_ && t->numberId_ == id && (!alsoPlaying || !t->paused_))
      return true;
  return false;
}

bool Tweens::IsTweeningStringId(const std::string& id, bool alsoPlaying) const {
  for (auto& t : playing_)
    if (t->IsActive() && !t->inSequence_ && t->stringId_ == id && (!alsoPlaying || !t->paused_))
      return true;
  return false;
}

// Paused tweens count. The flags are tested because ended tweens stay in the list until the next
// OnFrame.
size_t Tweens::ActiveCount() const {
  size_t n = 0;
  for (auto& t : playing_)
    if (t->IsActive() && !t->inSequence_) ++n;
  return n;
}

}  // namespace eh::engine
