#include "script/lua/EngineBinding.h"

#include "engine/ComponentFactory.h"
#include "engine/Engine.h"
#include "engine/Object.h"
#include "script/lua/Bind.h"
#include "script/lua/LuaRoutine.h"

namespace eh::script {

void BindEngineCore(LuaEnv& env) {
  using engine::Component;
  using engine::GameObject;
  using engine::Transform;
  BindClass<GameObject>(env, "GameObject")
      // GameObject(name): a new, active object in the current scene.
      .Factory([](std::string name) { return engine::Engine::Current().CreateGameObjectPtr(std::move(name)); })
      .Property(
          "name", [](const GameObject& g) { return g.name(); },
          [](GameObject& g, std::string n) { g.SetName(std::move(n)); })
      .Property("activeSelf", &GameObject::activeSelf)
      .Method("SetActive", &GameObject::SetActive)
      .Method("IsAlive", &GameObject::IsAlive)
      .Property("transform", [](const GameObject& g) { return &g.transform(); })
      .Method("GetComponent", [](const GameObject& g, std::string_view type) { return g.GetComponent(type); })
      // A component type registered with the engine's by-name factory; an unknown name is
      // an error. Awake and OnEnable run inside the call.
      .Method("AddComponent",
              [](GameObject& g, std::string_view type) { return &engine::ComponentFactory::Add(g, type); });
  // What an operation hands back for its caller to start: component:StartCoroutine(r).
  BindClass<engine::PendingRoutine>(env, "PendingRoutine");
  BindClass<Component>(env, "Component")
      .Property("enabled", &Component::enabled, &Component::SetEnabled)
      .Property("gameObject", [](const Component& c) { return c.gameObjectPtr(); })
      .Method("IsAlive", &Component::IsAlive)
      .Overloads(
          "StartCoroutine",
          [](Component& c, std::shared_ptr<engine::RoutineSteps> steps) {
            if (!steps) throw std::invalid_argument("StartCoroutine needs a function or steps table");
            c.StartRoutine(engine::RunSteps(std::move(steps)));
          },
          [](Component& c, std::shared_ptr<engine::PendingRoutine> pending) {
            if (!pending || !pending->routine.valid())
              throw std::invalid_argument("StartCoroutine: this routine was started already");
            c.StartRoutine(std::move(pending->routine));
          })
      .Method("StopAllCoroutines", &Component::StopAllRoutines);
  BindClass<Transform>(env, "Transform").Base<Component>().Property("parent", &Transform::parent);
}

}  // namespace eh::script
