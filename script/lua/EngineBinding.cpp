#include "script/lua/EngineBinding.h"

#include "engine/Object.h"
#include "script/lua/Bind.h"
#include "script/lua/LuaRoutine.h"

namespace eh::script {

void BindEngineCore(LuaEnv& env) {
  using engine::Component;
  using engine::GameObject;
  using engine::Transform;
  BindClass<GameObject>(env, "GameObject")
      .Property(
          "name", [](const GameObject& g) { return g.name(); },
          [](GameObject& g, std::string n) { g.SetName(std::move(n)); })
      .Property("activeSelf", &GameObject::activeSelf)
      .Method("SetActive", &GameObject::SetActive)
      .Method("IsAlive", &GameObject::IsAlive)
      .Property("transform", [](const GameObject& g) { return &g.transform(); })
      .Method("GetComponent", [](const GameObject& g, std::string_view type) { return g.GetComponent(type); });
  BindClass<Component>(env, "Component")
      .Property("enabled", &Component::enabled, &Component::SetEnabled)
      .Property("gameObject", [](const Component& c) { return c.gameObjectPtr(); })
      .Method("IsAlive", &Component::IsAlive)
      .Method("StartCoroutine",
              [](Component& c, std::shared_ptr<engine::RoutineSteps> steps) {
                if (!steps) throw std::invalid_argument("StartCoroutine needs a function or steps table");
                c.StartRoutine(engine::RunSteps(std::move(steps)));
              })
      .Method("StopAllCoroutines", &Component::StopAllRoutines);
  BindClass<Transform>(env, "Transform").Base<Component>().Property("parent", &Transform::parent);
}

}  // namespace eh::script
