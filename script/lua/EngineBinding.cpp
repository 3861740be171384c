#include "script/lua/EngineBinding.h"

#include "engine/ComponentFactory.h"
#include "engine/Engine.h"
#include "engine/Object.h"
#include "script/lua/Bind.h"
#include "script/lua/LuaRoutine.h"

namespace eh::script {

void BindEngineCore(LuaEnv& env) {
  using engine::Component;
  using engine::SceneObject;
  using engine::Transform;
  BindClass<SceneObject>(env, "SceneObject")
      // SceneObject(name): a new, active object in the current scene.
      .Factory([](std::string name) {
        return engine::Engine::Current().CreateSceneObjectPtr(std::move(name));
      })
      .Property(
          "Name", [](const SceneObject& o) { return o.Name(); },
          [](SceneObject& o, std::string n) { o.SetName(std::move(n)); })
      .Property("IsActive", &SceneObject::IsActive)
      .Method("SetActive", &SceneObject::SetActive)
      .Method("IsAlive", &SceneObject::IsAlive)
      .Property("Transform", [](const SceneObject& o) { return &o.GetTransform(); })
      .Method("GetComponent",
              [](const SceneObject& o, std::string_view type) { return o.GetComponent(type); })
      // A component type registered with the engine's by-name factory; an unknown name is
      // an error. Awake and OnEnable run inside the call.
      .Method("AddComponent", [](SceneObject& o, std::string_view type) {
        return &engine::ComponentFactory::Add(o, type);
      });
  // What an operation hands back for its caller to start: component:StartRoutine(r).
  BindClass<engine::PendingRoutine>(env, "PendingRoutine");
  BindClass<Component>(env, "Component")
      .Property("Enabled", &Component::IsEnabled, &Component::SetEnabled)
      .Property("Owner", [](const Component& c) { return c.OwnerPtr(); })
      .Method("IsAlive", &Component::IsAlive)
      .Overloads(
          "StartRoutine",
          [](Component& c, std::shared_ptr<engine::RoutineSteps> steps) {
            if (!steps) throw std::invalid_argument("StartRoutine needs a function or steps table");
            c.StartRoutine(engine::RunSteps(std::move(steps)));
          },
          [](Component& c, std::shared_ptr<engine::PendingRoutine> pending) {
            if (!pending || !pending->routine.Valid())
              throw std::invalid_argument("StartRoutine: this routine was started already");
            c.StartRoutine(std::move(pending->routine));
          })
      .Method("StopAllRoutines", &Component::StopAllRoutines);
  BindClass<Transform>(env, "Transform").Base<Component>().Property("Parent", &Transform::Parent);
}

}  // namespace eh::script
