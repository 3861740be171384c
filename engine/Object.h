// Scene objects and components.
//
// A SceneObject has a name, an active flag and components; every one carries a Transform.
// Components get the hooks the host relies on. Ownership: the Engine owns every live
// object; holders (scripts, other components) keep shared_ptr handles, which survive a
// destroy as inert shells whose IsAlive() is false.
//
// Destroy is deferred: Engine::Destroy marks the object destroyed at once (IsAlive false,
// Find no longer sees it) and runs OnDisable and OnDestroy at the end of the frame.
//
// Thread: frame loop only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/Routine.h"

namespace eh::engine {

class Engine;
class SceneObject;

// Which optional hooks a component type overrides; found at compile time so the frame
// loop only calls the hooks a component really has.
enum HookBits : uint32_t {
  kHookUpdate = 1u << 0,
  kHookLateUpdate = 1u << 1,
  kHookFixedUpdate = 1u << 2,
};

class Component : public std::enable_shared_from_this<Component> {
 public:
  virtual ~Component();

  // The type name scripts and GetComponent(name) use. EH_COMPONENT defines it.
  virtual std::string_view TypeName() const = 0;

  // The scene object this component is on.
  SceneObject& Owner() const { return *owner_; }
  std::shared_ptr<SceneObject> OwnerPtr() const;
  bool IsEnabled() const { return enabled_; }
  void SetEnabled(bool on);
  // False once this component or its object was destroyed.
  bool IsAlive() const { return alive_; }
  // Enabled, on an active object, and alive.
  bool IsActiveAndEnabled() const;

  // Starts a routine owned by this component; it ends when the component is destroyed.
  void StartRoutine(Routine routine);
  void StopAllRoutines();

  // Hooks. Awake and OnEnable run inside AddComponent; Start runs once, before the
  // component's first Update, at the start of the next frame.
  virtual void Awake() {}
  virtual void OnEnable() {}
  virtual void Start() {}
  virtual void Update() {}
  virtual void LateUpdate() {}
  virtual void FixedUpdate() {}
  virtual void OnDisable() {}
  virtual void OnDestroy() {}
  virtual void OnApplicationPause(bool /*paused*/) {}
  virtual void OnApplicationQuit() {}

 private:
  friend class Engine;
  friend class SceneObject;
  SceneObject* owner_ = nullptr;
  uint32_t hooks_ = 0;
  // started && alive && enabled && object active: the one flag the frame hooks test,
  // kept beside the vtable pointer so an idle frame touches one cache line per component.
  bool runnable_ = false;
  bool enabled_ = true;
  bool alive_ = true;
  bool started_ = false;
  bool awake_ = false;
  bool enableCalled_ = false;  // OnEnable ran without a matching OnDisable
};

#define EH_COMPONENT(Name)                                        \
 public:                                                          \
  static constexpr std::string_view StaticTypeName() { return #Name; } \
  std::string_view TypeName() const override { return #Name; }

// Parent link of a scene object; enough for lookups that start from a transform.
class Transform : public Component {
  EH_COMPONENT(Transform)
 public:
  Transform* Parent() const { return parent_; }
  void SetParent(Transform* p) { parent_ = p; }

 private:
  Transform* parent_ = nullptr;
};

template <class T>
constexpr uint32_t HooksOf() {
  uint32_t h = 0;
  if constexpr (!std::is_same_v<decltype(&T::Update), void (Component::*)()>) h |= kHookUpdate;
  if constexpr (!std::is_same_v<decltype(&T::LateUpdate), void (Component::*)()>)
    h |= kHookLateUpdate;
  if constexpr (!std::is_same_v<decltype(&T::FixedUpdate), void (Component::*)()>)
    h |= kHookFixedUpdate;
  return h;
}

class SceneObject : public std::enable_shared_from_this<SceneObject> {
 public:
  ~SceneObject();
  const std::string& Name() const { return name_; }
  void SetName(std::string n) { name_ = std::move(n); }
  bool IsActive() const { return active_; }
  void SetActive(bool on);
  bool IsAlive() const { return alive_; }
  // Kept when a scene loads (Engine::PersistAcrossSceneLoads).
  bool IsPersistent() const { return persistent_; }
  Engine& GetEngine() const { return *engine_; }
  Transform& GetTransform() const { return *transform_; }

  // Adds a component and runs its Awake and (when active) OnEnable hooks.
  template <class T, class... Args>
  T& AddComponent(Args&&... args) {
    auto c = std::make_shared<T>(std::forward<Args>(args)...);
    T& ref = *c;
    Attach(std::move(c), HooksOf<T>());
    return ref;
  }
  // For components made elsewhere (the by-name factory); hooks as given.
  Component& AddComponent(std::shared_ptr<Component> c, uint32_t hooks);

  template <class T>
  T* GetComponent() const {
    for (auto& c : components_)
      if (c->IsAlive())
        if (auto* t = dynamic_cast<T*>(c.get())) return t;
    return nullptr;
  }
  template <class T>
  std::shared_ptr<T> GetComponentPtr() const {
    for (auto& c : components_)
      if (c->IsAlive())
        if (auto t = std::dynamic_pointer_cast<T>(c)) return t;
    return nullptr;
  }
  // By type name; destroyed components count as absent.
  Component* GetComponent(std::string_view typeName) const;
  const std::vector<std::shared_ptr<Component>>& Components() const { return components_; }

 private:
  friend class Engine;
  SceneObject(Engine& e, std::string name);
  void Attach(std::shared_ptr<Component> c, uint32_t hooks);

  Engine* engine_;
  std::string name_;
  bool active_ = true;
  bool alive_ = true;
  bool persistent_ = false;
  Transform* transform_ = nullptr;
  std::vector<std::shared_ptr<Component>> components_;
};

}  // namespace eh::engine
