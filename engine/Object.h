// Scene objects and components.
//
// A SceneObject has a name, an active flag and components; every one carries a Transform.
// Components get the hooks the host relies on. Ownership: the Engine owns every live
// object, and an object its components; holders (scripts, other components) keep
// shared_ptr handles, which survive a destroy as inert shells whose IsAlive() is false
// (a script's handle on a component keeps its object too: HandleKeepsAlive).
// The tree's links (parent, children) are plain pointers: an object leaves the engine
// only together with its whole subtree, cut out of its parent's children first and with
// every link inside it cleared, so no link ever names an object that may be gone. A
// destroyed object cannot move in the tree.
//
// Destroy is deferred: Engine::Destroy marks the object destroyed at once (IsAlive false,
// Find no longer sees it) and runs OnDisable and OnDestroy at the end of the frame; its
// children go with it. Engine::DestroyAfter does the same once a delay of frame clock is
// over.
//
// Objects form trees through their transforms. An object is active in the hierarchy when
// it and all its parents are active; only then do its enabled components get OnEnable and
// the frame hooks. Deactivating (or reparenting under an inactive object) disables the
// whole subtree, parents before children.
//
// Named messages: SendNamedMessage(method, arg) reaches every live component of the object
// that has a method of that name (script components: a function in their table; host
// components: a method registered with ComponentFactory::Message).
//
// Thread: frame loop only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "engine/Creator.h"
#include "engine/Math.h"
#include "engine/Routine.h"

namespace eh::engine {

class Engine;
class RoutineTask;
class SceneObject;

// A value only the scripting side understands (a script table), carried through the
// engine untouched.
class ScriptValue {
 public:
  virtual ~ScriptValue() = default;
};

// The one argument of a named message.
using MessageArg = std::variant<std::monostate, bool, int64_t, double, std::string,
                                std::shared_ptr<SceneObject>, std::shared_ptr<ScriptValue>>;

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

  // A named message; answers whether this component has a method of that name (and so
  // received it). The default looks up the methods registered for TypeName().
  virtual bool ReceiveNamedMessage(std::string_view method, const MessageArg& arg);

  // What a script's handle on this component keeps alive besides the component: its
  // object, which the component reaches by a plain pointer (null when it has none).
  std::shared_ptr<void> HandleKeepsAlive() const;

  // A mark a layer above may give its components (the UI marks its graphics), so that a
  // walk over many components finds them without a dynamic_cast each. 0: none; taken:
  // 1 graphics, 2 UI surfaces, 3 clip areas, 4 scroll views (engine/ui).
  uint8_t LayerKind() const { return layerKind_; }
  // The environment whose code added this component (engine/Creator.h); 0 for the host.
  CreatorTag Creator() const { return creator_; }

 protected:
  uint8_t layerKind_ = 0;

 private:
  friend class Engine;
  friend class SceneObject;
  friend class TraceScope;
  SceneObject* owner_ = nullptr;
  CreatorTag creator_ = CurrentCreator();
  uint32_t hooks_ = 0;
  // started && alive && enabled && object active: the one flag the frame hooks test,
  // kept beside the vtable pointer so an idle frame touches one cache line per component.
  bool runnable_ = false;
  bool enabled_ = true;
  bool alive_ = true;
  bool started_ = false;
  bool awake_ = false;
  bool enableCalled_ = false;        // OnEnable ran without a matching OnDisable
  bool removed_ = false;             // destroyed alone: leaves its object's list
  uint32_t hookSlot_[3] = {};        // its places in the engine's hook lists (HookBits order)
  RoutineTask* routines_ = nullptr;  // the routines it owns (RoutineTask's owner links)
};

#define EH_COMPONENT(Name)                             \
 public:                                               \
  static constexpr std::string_view StaticTypeName() { \
    return #Name;                                      \
  }                                                    \
  std::string_view TypeName() const override {         \
    return #Name;                                      \
  }

// Place of a scene object: position, rotation and scale relative to its parent (local)
// and in the world, and the links of the object tree.
class Transform : public Component {
  EH_COMPONENT(Transform)
 public:
  Transform* Parent() const { return parent_; }
  // keepWorld: the object stays where it is in the world (its local values change);
  // otherwise its local values stay. Refuses the object itself or one of its children,
  // and a destroyed object or parent (std::invalid_argument). May enable or disable the
  // subtree (see the header).
  void SetParent(Transform* p, bool keepWorld = true);
  const std::vector<Transform*>& Children() const { return children_; }
  // The child with that name (direct children only), or null.
  Transform* FindChild(std::string_view name) const;
  bool IsChildOf(const Transform& ancestor) const;

  Vector3 LocalPosition() const { return localPosition_; }
  void SetLocalPosition(Vector3 p) { localPosition_ = p; }
  Quaternion LocalRotation() const { return localRotation_; }
  void SetLocalRotation(Quaternion q) { localRotation_ = glm::normalize(q); }
  Vector3 LocalScale() const { return localScale_; }
  void SetLocalScale(Vector3 s) { localScale_ = s; }
  Vector3 LocalEulerAngles() const { return math::EulerAngles(localRotation_); }
  void SetLocalEulerAngles(Vector3 d) { localRotation_ = math::Euler(d); }

  Vector3 Position() const;
  void SetPosition(Vector3 p);
  Quaternion Rotation() const;
  void SetRotation(Quaternion q);
  Vector3 EulerAngles() const { return math::EulerAngles(Rotation()); }
  void SetEulerAngles(Vector3 d) { SetRotation(math::Euler(d)); }
  // The world scale as far as one vector can tell it (exact without rotated parents).
  Vector3 LossyScale() const;

  Matrix4 LocalToWorldMatrix() const;
  Matrix4 WorldToLocalMatrix() const;
  Vector3 TransformPoint(Vector3 local) const;
  Vector3 InverseTransformPoint(Vector3 world) const;
  Vector3 TransformDirection(Vector3 local) const;  // rotation only
  Vector3 InverseTransformDirection(Vector3 world) const;
  void Translate(Vector3 delta) { localPosition_ += delta; }  // in the parent's space
  void Rotate(Vector3 degrees) {
    localRotation_ = glm::normalize(localRotation_ * math::Euler(degrees));
  }
  Vector3 Forward() const { return TransformDirection({0, 0, 1}); }
  Vector3 Right() const { return TransformDirection({1, 0, 0}); }
  Vector3 Up() const { return TransformDirection({0, 1, 0}); }

 private:
  friend class Engine;
  void Detach();  // leaves the parent's list of children

  Transform* parent_ = nullptr;
  std::vector<Transform*> children_;
  Vector3 localPosition_{0.f};
  Quaternion localRotation_{1.f, 0.f, 0.f, 0.f};
  Vector3 localScale_{1.f};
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
  // The object's own flag; IsActiveInHierarchy also asks its parents.
  bool IsActive() const { return active_; }
  void SetActive(bool on);
  bool IsActiveInHierarchy() const;
  bool IsAlive() const { return alive_; }
  // Kept when a scene loads (Engine::PersistAcrossSceneLoads).
  bool IsPersistent() const { return persistent_; }
  // The environment whose code made this object (engine/Creator.h); 0 for the host.
  CreatorTag Creator() const { return creator_; }
  Engine& GetEngine() const { return *engine_; }
  Transform& GetTransform() const { return *transform_; }

  // Adds a component and runs its Awake and (when active) OnEnable hooks;
  // std::invalid_argument on a destroyed object.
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
  std::vector<Component*> GetComponents(std::string_view typeName) const;
  template <class T>
  std::vector<T*> GetComponents() const {
    std::vector<T*> out;
    for (auto& c : components_)
      if (c->IsAlive())
        if (auto* t = dynamic_cast<T*>(c.get())) out.push_back(t);
    return out;
  }
  // Calls `method` with arg on every live component that has it, in the order they were
  // added; answers how many received it. Errors of one receiver are logged and the others
  // still run.
  int SendNamedMessage(std::string_view method, const MessageArg& arg = {});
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
  CreatorTag creator_ = CurrentCreator();
  bool tornDown_ = false;   // its OnDestroy hooks ran and it left the engine's list
  bool unlinking_ = false;  // listed for the pruning of torn-down children
  size_t slot_ = 0;         // its place in the engine's list of objects
  Transform* transform_ = nullptr;
  std::vector<std::shared_ptr<Component>> components_;
};

}  // namespace eh::engine
