#include "script/lua/EngineBinding.h"

#include "engine/Object.h"
#include "script/lua/Bind.h"
#include "script/lua/LuaRoutine.h"

namespace eh::script {

void BindEngineCore(LuaEnv& env) {
  using engine::Component;
  using engine::SceneObject;
  using engine::Transform;
  BindClass<SceneObject>(env, "SceneObject")
      .Property(
          "Name", [](const SceneObject& o) { return o.Name(); },
          [](SceneObject& o, std::string n) { o.SetName(std::move(n)); })
      .Property("IsActive", &SceneObject::IsActive)
      .Method("SetActive", &SceneObject::SetActive)
      .Method("IsAlive", &SceneObject::IsAlive)
      .Property("Transform", [](const SceneObject& o) { return &o.GetTransform(); })
      .Method("GetComponent",
              [](const SceneObject& o, std::string_view type) { return o.GetComponent(type); });
  BindClass<Component>(env, "Component")
      .Property("Enabled", &Component::IsEnabled, &Component::SetEnabled)
      .Property("Owner", [](const Component& c) { return c.OwnerPtr(); })
      .Method("IsAlive", &Component::IsAlive)
      .Method("StartRoutine",
              [](Component& c, std::shared_ptr<engine::RoutineSteps> steps) {
                if (!steps)
                  throw std::invalid_argument("StartRoutine needs a function or steps table");
                c.StartRoutine(engine::RunSteps(std::move(steps)));
              })
      .Method("StopAllRoutines", &Component::StopAllRoutines);
  BindClass<Transform>(env, "Transform").Base<Component>().Property("Parent", &Transform::Parent);
}

}  // namespace eh::script
