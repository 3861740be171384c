// Binds Ease, LoopMode, Tween, Sequence and Tweens (engine/Tween.h).
// Thread: frame loop only.
#include "engine/lua/EngineBinders.h"

#include "engine/Engine.h"
#include "engine/Object.h"
#include "engine/Tween.h"
#include "engine/lua/ValueTypes.h"
#include "script/lua/Bind.h"

namespace eh::script {

namespace {

using engine::Engine;
using engine::Sequence;
using engine::Tween;

// Tag types: the classes have static members or constants only.
struct TweenMaker {};
struct EaseNames {};
struct LoopModes {};

// Asked for at each call, so neither the bound functions nor the environment hold on to the
// service.
engine::Tweens& Tw() {
  return Engine::Current().Service<engine::Tweens>();
}

// Lua hands over a plain integer, so the range is tested before the cast. Valid values run from 0
// to kEaseCount - 1, the same numbers BindEase publishes, which means every Ease constant passes.
engine::Ease EaseOf(int e) {
  if (e < 0 || e >= engine::kEaseCount)
    throw std::invalid_argument("not an Ease value: " + std::to_string(e));
  return static_cast<engine::Ease>(e);
}

}  // namespace

void BindEase(LuaEnv& env) {
  BindClass<EaseNames>(env, "Ease");
  // The names come from EaseName at run time, so they cannot be written as one chain: each turn
  // opens the class again under the same name and adds one constant. Its value is the index
  // itself, which EaseOf later turns back into the enum.
  for (int i = 0; i < engine::kEaseCount; ++i)
    BindClass<EaseNames>(env, "Ease")
        .Constant(engine::EaseName(static_cast<engine::Ease>(i)), i,
                  "An easing curve for Tween:SetEase.");
}

void BindLoopMode(LuaEnv& env) {
  // SetLoops compares against these literal 0 and 1, not against the engine's enum, so a new or
  // renumbered mode has to be changed in both places.
  BindClass<LoopModes>(env, "LoopMode")
      .Constant("Restart", 0, "Each loop starts again from the start value.")
      .Constant("BackAndForth", 1, "Loops go to the end value and back in turn.");
}

void BindTween(LuaEnv& env) {
  // The setters take the tween as a shared_ptr and return the same one, so scripts can chain them,
  // as in t:SetDelay(1):SetLoops(3). Pause, Play and Kill take a plain reference and return
  // nothing, so they can only end a chain.
  BindClass<Tween>(env, "Tween")
      .Method(
          "SetEase",
          [](const std::shared_ptr<Tween>& t, int e) {
            // EaseOf throws before SetEase is reached, so a bad value leaves the tween's curve as
            // it was.
            t->SetEase(EaseOf(e));
            return t;
          },
          Params("ease"),
          "Sets the easing curve (an Ease value; OutQuad unless set); answers the tween.")
      .Method(
          "SetDelay",
          [](const std::shared_ptr<Tween>& t, double s) {
            t->SetDelay(s);
            return t;
          },
          Params("seconds"), "Seconds before it starts; answers the tween.")
      .Method(
          "SetLoops",
          [](const std::shared_ptr<Tween>& t, int n, std::optional<int> mode) {
            // Without this test a mode of 2 would pass for Restart in the choice below. It comes
            // before the call, so a refused mode changes neither the count nor the mode.
            if (mode && *mode != 0 && *mode != 1)
              throw std::invalid_argument("not a LoopMode value");
            // A mode left out counts as 0 and so gives Restart: SetLoops(3) restarts three times
            // over, SetLoops(3, 1) goes back and forth. The count is passed on as given, -1
            // included.
            t->SetLoops(n, mode.value_or(0) == 1 ? engine::LoopMode::BackAndForth
                                                 : engine::LoopMode::Restart);
            return t;
          },
          Params("count, mode"),
          "Plays it n times (-1: for ever), restarting or back and forth (a LoopMode); answers "
          "the tween.")
      .Method(
          "OnComplete",
          [](const std::shared_ptr<Tween>& t, std::function<void()> fn) {
            t->OnComplete(std::move(fn));
            return t;
          },
          Params("callback"), "Calls the function when it completes; answers the tween.")
      .Method(
          "OnUpdate",
          [](const std::shared_ptr<Tween>& t, std::function<void()> fn) {
            t->OnUpdate(std::move(fn));
            return t;
          },
          Params("callback"), "Calls the function every frame it moves; answers the tween.")
      .Method(
          "SetTarget",
          [](const std::shared_ptr<Tween>& t, const std::shared_ptr<engine::SceneObject>& o) {
            t->SetTarget(o);
            return t;
          },
          Params("target"), "Stops it silently once that object is destroyed; answers the tween.")
      .Method(
          "Pause", [](Tween& t) { t.Pause(); }, "Holds it where it is.")
      .Method(
          "Play", [](Tween& t) { t.Play(); }, "Lets a paused tween go on.")
      .Method(
          "Kill", [](Tween& t, bool complete) { t.Kill(complete); }, Params("complete"),
          "Stops it; with true, first brings it to its end and runs OnComplete.")
      .Property("IsActive", &Tween::IsActive, "Neither completed nor killed.")
      .Property("IsPlaying", &Tween::IsPlaying, "Active and not paused.")
      .Property("Elapsed", &Tween::Elapsed, "Seconds it has played, delay included.")
      .Property("Duration", &Tween::Duration, "Seconds of one loop.")
      .Property("FullDuration", &Tween::FullDuration,
                "Delay plus every loop (math.huge for ever).");
}

void BindSequence(LuaEnv& env) {
  // The methods here return the Sequence itself and not its Tween base, so that Append, Join and
  // the others can follow one another in a chain. Those of Tween are reached through the base.
  BindClass<Sequence>(env, "Sequence")
      .Base<Tween>()
      .Method(
          "Append",
          [](const std::shared_ptr<Sequence>& s, const std::shared_ptr<Tween>& t) {
            s->Append(t);
            return s;
          },
          Params("tween"), "Puts the tween after everything so far; answers the sequence.")
      .Method(
          "Join",
          [](const std::shared_ptr<Sequence>& s, const std::shared_ptr<Tween>& t) {
            s->Join(t);
            return s;
          },
          Params("tween"),
          "Puts the tween at the start of the one put in last; answers the sequence.")
      .Method(
          "Insert",
          [](const std::shared_ptr<Sequence>& s, double at, const std::shared_ptr<Tween>& t) {
            // The time is the first argument here and in InsertCallback, ahead of what is placed;
            // the Append methods and Join take no time, as their place follows from what the
            // sequence already holds.
            s->Insert(at, t);
            return s;
          },
          Params("at, tween"),
          "Puts the tween at that many seconds from the start; answers the sequence.")
      .Method(
          "AppendInterval",
          [](const std::shared_ptr<Sequence>& s, double sec) {
            s->AppendInterval(sec);
            return s;
          },
          Params("seconds"), "Adds a pause at the end; answers the sequence.")
      .Method(
          "AppendCallback",
          [](const std::shared_ptr<Sequence>& s, std::function<void()> fn) {
            s->AppendCallback(std::move(fn));
            return s;
          },
          Params("callback"),
          "Calls the function when the sequence reaches its end so far; answers the sequence.")
      .Method(
          "InsertCallback",
          [](const std::shared_ptr<Sequence>& s, double at, std::function<void()> fn) {
            s->InsertCallback(at, std::move(fn));
            return s;
          },
          Params("at, callback"),
          "Calls the function when the sequence reaches that time; answers the sequence.");
}

void BindTweens(LuaEnv& env) {
  using engine::Vector2;
  using engine::Vector3;
  using engine::Vector4;
  // Generic, because the makers may return pointers to different tween types; all are widened to
  // Tween, so scripts get one class with its setters. It is a local, so the lambdas below capture
  // it by value: they run after BindTweens has returned. Only Sequence goes without it, since the
  // widened type would hide Append and the rest.
  auto asTween = [](auto p) { return std::shared_ptr<Tween>(std::move(p)); };
  BindClass<TweenMaker>(env, "Tweens")
      .StaticMethod(
          "Number",
          [asTween](double from, double to, double duration, std::function<void(double)> fn) {
            // The inner lambda copies fn, as the tween goes on calling it after this call has
            // ended and its parameter is gone. It also turns the const reference the tween passes
            // into the plain value the script's function takes.
            return asTween(Tw().Number(from, to, duration, [fn](const double& v) { fn(v); }));
          },
          Params("from, to, duration, onValue(value)"),
          "A tween of a number from one value to another over seconds, given to the function.")
      .StaticOverloads(
          "Vector", Params("from, to, duration, onValue(value)"),
          "A tween of a Vector2, Vector3 or Vector4 over seconds, given to the function.",
          [asTween](Vector2 from, Vector2 to, double d, std::function<void(Vector2)> fn) {
            // Each of the three overloads uses one vector type throughout, for both ends and for
            // the callback's value, so the type of the arguments decides which one runs.
            return asTween(Tw().Vector(from, to, d, [fn](const Vector2& v) { fn(v); }));
          },
          [asTween](Vector3 from, Vector3 to, double d, std::function<void(Vector3)> fn) {
            return asTween(Tw().Vector(from, to, d, [fn](const Vector3& v) { fn(v); }));
          },
          [asTween](Vector4 from, Vector4 to, double d, std::function<void(Vector4)> fn) {
            return asTween(Tw().Vector(from, to, d, [fn](const Vector4& v) { fn(v); }));
          })
      .StaticMethod(
          "Colour",
          [asTween](engine::Color from, engine::Color to, double d,
                    std::function<void(engine::Color)> fn) {
            return asTween(Tw().Colour(from, to, d, [fn](const engine::Color& v) { fn(v); }));
          },
          Params("from, to, duration, onValue(value)"),
          "A tween of a Color over seconds, given to the function.")
      .StaticMethod(
          "Position",
          [asTween](engine::Transform& t, Vector3 to, double d, bool world) {
            return asTween(Tw().Position(t, to, d, world));
          },
          Params("transform, to, duration, world"),
          "Moves the transform from where it is when it starts to the position (local; world "
          "with true).")
      .StaticMethod(
          "Rotation",
          [asTween](engine::Transform& t, Vector3 eulerDegrees, double d, bool world) {
            // The angles become a rotation here, before the tween is made, so whole turns are
            // lost: from 0, a target of 270 degrees about one axis is a quarter turn the other
            // way, and 360 is no turn at all.
            return asTween(Tw().Rotation(t, engine::math::Euler(eulerDegrees), d, world));
          },
          Params("transform, eulerDegrees, duration, world"),
          "Turns the transform to the Euler angles in degrees (local; world with true), the "
          "shortest way.")
      .StaticMethod(
          "Scale",
          [asTween](engine::Transform& t, Vector3 to, double d) {
            // Takes no world flag, unlike Position and Rotation: the target is in local scale
            // only.
            return asTween(Tw().Scale(t, to, d));
          },
          Params("transform, to, duration"), "Scales the transform to the local scale.")
      .StaticMethod(
          "Sequence", [] { return Tw().NewSequence(); }, "A new, empty sequence.")
      .StaticMethod(
          "KillAll", [](bool complete) { return Tw().KillAll(complete); }, Params("complete"),
          "Stops every tween (completing them with true); answers how many.")
      .StaticProperty(
          "ActiveCount", [] { return static_cast<int64_t>(Tw().ActiveCount()); },
          "How many tweens play by themselves.");
}

}  // namespace eh::script
