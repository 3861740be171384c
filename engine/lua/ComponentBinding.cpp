// Binds Component (engine/Object.h), routines started on it included.
// Thread: frame loop only.
#include "engine/lua/EngineBinders.h"

#include "engine/Engine.h"
#include "engine/Object.h"
#include "engine/Routine.h"
#include "engine/lua/LuaRoutine.h"
#include "script/lua/Bind.h"

namespace eh::script {

// Owner and Transform are both reached through the component's scene object. Destroy goes through
// that object's engine rather than Engine::Current(). StartRoutine has two overloads that end in
// the same Component::StartRoutine: one first wraps the steps with RunSteps, the other passes on a
// routine that exists already.
void BindComponent(LuaEnv& env) {
  using engine::Component;
  BindClass<Component>(env, "Component")
      .Property("Enabled", &Component::IsEnabled, &Component::SetEnabled,
                "Whether the component is enabled.")
      .Property("IsActiveAndEnabled", &Component::IsActiveAndEnabled,
                "Enabled, alive and on an object active in the hierarchy.")
      .Property(
          "Owner", [](const Component& c) { return c.OwnerPtr(); },
          "The scene object the component belongs to.")
      .Property(
          "Transform", [](const Component& c) { return &c.Owner().GetTransform(); },
          "The transform of the component's object.")
      .Property(
          "TypeName", [](const Component& c) { return std::string(c.TypeName()); },
          "The component's type name.")
      .Method("IsAlive", &Component::IsAlive, "Whether the component still exists (not destroyed).")
      .Method(
          "Destroy", [](Component& c) { c.Owner().GetEngine().Destroy(c); },
          "Destroys the component at the end of this frame (a transform: its whole object).")
      .Overloads(
          "StartRoutine", Params("routine"),
          "Runs a function (as a coroutine), a steps table or a pending routine as a routine of "
          "this component.",
          [](Component& c, std::shared_ptr<engine::RoutineSteps> steps) {
            // The shared pointer may be empty, so it is tested before its ownership moves into
            // RunSteps.
            if (!steps) throw std::invalid_argument("StartRoutine needs a function or steps table");
            c.StartRoutine(engine::RunSteps(std::move(steps)));
          },
          [](Component& c, std::shared_ptr<engine::PendingRoutine> pending) {
            // A pending routine can be started once. The move below takes the routine out of the
            // object the script still holds, so a second StartRoutine with that object fails this
            // test. The check must stay ahead of the move.
            if (!pending || !pending->routine.Valid())
              throw std::invalid_argument("StartRoutine: this routine was started already");
            c.StartRoutine(std::move(pending->routine));
          })
      .Method("StopAllRoutines", &Component::StopAllRoutines,
              "Stops every routine of this component.");
}

}  // namespace eh::script
