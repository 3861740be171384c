// Binds AsyncWork, Wait and PendingRoutine: what routines wait on and are started
// from (engine/Routine.h, engine/lua/LuaRoutine.h). Thread: frame loop only.
#include "engine/lua/EngineBinders.h"

#include <cmath>

#include "engine/Routine.h"
#include "engine/lua/LuaRoutine.h"
#include "script/lua/Bind.h"

namespace eh::script {

void BindAsyncWork(LuaEnv& env) {
  BindClass<engine::AsyncWork>(env, "AsyncWork")
      .Property("IsDone", &engine::AsyncWork::IsDone, "Whether the work has ended.")
      .Property("Progress", &engine::AsyncWork::Progress, "How far the work is, 0..1.");
}

void BindWait(LuaEnv& env) {
  // The wait objects' own class makes them: Wait.Seconds(0.5) is a Wait.
  BindClass<WaitObject>(env, "Wait")
      // math.huge waits for ever; NaN would never compare as due either, but only by accident.
      .StaticMethod(
          "Seconds",
          [](double s) {
            if (std::isnan(s)) throw ConversionError(1, "NaN is not a number of seconds");
            return WaitObject{engine::WaitSeconds{s}};
          },
          Params("seconds"), "A wait of that many seconds of frame clock (math.huge: for ever).")
      .StaticMethod(
          "FrameEnd", [] { return WaitObject{engine::EndOfFrame{}}; },
          "A wait until the end of this frame.")
      .StaticMethod(
          "FixedStep", [] { return WaitObject{engine::FixedStep{}}; },
          "A wait until the next fixed step.")
      .StaticMethod(
          "Until",
          [](std::function<bool()> f) {
            if (!f) throw std::invalid_argument("Wait.Until needs a function");
            return WaitObject{engine::WaitUntil{std::move(f)}};
          },
          Params("condition"), "A wait until the function answers true, asked once a frame.")
      .StaticMethod(
          "While",
          [](std::function<bool()> f) {
            if (!f) throw std::invalid_argument("Wait.While needs a function");
            return WaitObject{engine::WaitWhile{std::move(f)}};
          },
          Params("condition"), "A wait while the function answers true, asked once a frame.");
}

void BindPendingRoutine(LuaEnv& env) {
  // What an operation hands back for its caller to start: component:StartRoutine(r).
  BindClass<engine::PendingRoutine>(env, "PendingRoutine");
}

}  // namespace eh::script
