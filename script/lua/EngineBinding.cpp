#include "script/lua/EngineBinding.h"

#include <stdexcept>

#include "engine/ComponentFactory.h"
#include "engine/Engine.h"
#include "engine/Object.h"
#include "script/lua/Bind.h"
#include "script/lua/LuaRoutine.h"
#include "script/lua/ScriptComponent.h"
#include "script/lua/ValueTypes.h"

namespace eh::script {
namespace {

using engine::Component;
using engine::Engine;
using engine::SceneObject;
using engine::Transform;

// What names a component type in AddComponent / GetComponent: a type name, a bound host
// class table (its script name; the part after the last dot also counts), or a script
// component class (a plain table).
struct TypeArg {
  std::string name;       // empty for a script class
  LuaRef scriptClass;     // the plain table
  std::string fallback;   // the leaf of a dotted host class name
};

TypeArg ReadTypeArg(const LuaRef& what, const char* op) {
  lua_State* L = what.State();
  TypeArg t;
  if (!L) throw std::invalid_argument(std::string(op) + ": a type name or class expected");
  what.Push(L);
  const int type = lua_type(L, -1);
  if (type == LUA_TSTRING) {
    t.name = lua_tostring(L, -1);
  } else if (type == LUA_TTABLE) {
    if (luaL_getmetafield(L, -1, "__name") == LUA_TSTRING) {  // a bound host class
      t.name = lua_tostring(L, -1);
      lua_pop(L, 1);
      if (auto dot = t.name.rfind('.'); dot != std::string::npos) t.fallback = t.name.substr(dot + 1);
    } else {
      t.scriptClass = LuaRef::FromStack(L, -1);
    }
  }
  lua_pop(L, 1);
  if (t.name.empty() && !t.scriptClass)
    throw std::invalid_argument(std::string(op) + ": a type name or class expected");
  return t;
}

bool Matches(const Component& c, const TypeArg& t, lua_State* L) {
  if (!c.IsAlive()) return false;
  if (!t.name.empty()) return c.TypeName() == t.name || (!t.fallback.empty() && c.TypeName() == t.fallback);
  auto* sc = dynamic_cast<const ScriptComponent*>(&c);
  if (!sc) return false;
  t.scriptClass.Push(L);
  bool same = sc->IsOfClass(L, -1);
  lua_pop(L, 1);
  return same;
}

// Script components reach scripts as their instance table; host ones as themselves.
LuaRef ComponentValue(lua_State* L, Component* c) {
  if (!c) return {};
  if (auto* sc = dynamic_cast<ScriptComponent*>(c)) {
    sc->Instance().Push(L);
  } else {
    Stack<Component*>::Push(L, c);
  }
  LuaRef r = LuaRef::FromStack(L, -1);
  lua_pop(L, 1);
  return r;
}

LuaRef AddComponentBy(SceneObject& o, const LuaRef& what) {
  TypeArg t = ReadTypeArg(what, "AddComponent");
  lua_State* L = what.State();
  Component* c = nullptr;
  if (t.scriptClass) {
    t.scriptClass.Push(L);
    LuaTable cls = LuaTable::FromStack(L, -1);
    lua_pop(L, 1);
    auto made = ScriptComponent::Make(cls);
    c = &o.AddComponent(std::move(made.component), made.hooks);
  } else {
    std::string name = t.name;
    if (!engine::ComponentFactory::Find(name) && !t.fallback.empty()) name = t.fallback;
    if (!engine::ComponentFactory::Find(name))
      throw std::invalid_argument("AddComponent: no component type '" + t.name + "'");
    c = &engine::ComponentFactory::Add(o, name);
  }
  return ComponentValue(L, c);
}

LuaRef GetComponentBy(const SceneObject& o, const LuaRef& what) {
  TypeArg t = ReadTypeArg(what, "GetComponent");
  lua_State* L = what.State();
  for (auto& c : o.Components())
    if (Matches(*c, t, L)) return ComponentValue(L, c.get());
  return {};
}

std::vector<LuaRef> GetComponentsBy(const SceneObject& o, const LuaRef& what) {
  TypeArg t = ReadTypeArg(what, "GetComponents");
  lua_State* L = what.State();
  std::vector<LuaRef> out;
  for (auto& c : o.Components())
    if (Matches(*c, t, L)) out.push_back(ComponentValue(L, c.get()));
  return out;
}

std::shared_ptr<SceneObject> OwnerOf(const LuaRef& componentOrInstance) {
  lua_State* L = componentOrInstance.State();
  if (!L) return nullptr;
  componentOrInstance.Push(L);
  std::shared_ptr<SceneObject> o;
  if (lua_istable(L, -1)) {
    lua_getfield(L, -1, "Owner");
    o = Stack<std::shared_ptr<SceneObject>>::Get(L, -1);
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  return o;
}

}  // namespace

void BindEngineCore(LuaEnv& env) {
  BindClass<SceneObject>(env, "SceneObject")
      .Factory([](const std::string& name) { return Engine::Current().CreateSceneObjectPtr(name); })
      .StaticMethod("Find",
                    [](const std::string& name) -> SceneObject* { return Engine::Current().Find(name); })
      .Property(
          "Name", [](const SceneObject& o) { return o.Name(); },
          [](SceneObject& o, std::string n) { o.SetName(std::move(n)); })
      .Property("IsActive", &SceneObject::IsActive)
      .Property("IsActiveInHierarchy", &SceneObject::IsActiveInHierarchy)
      .Method("SetActive", &SceneObject::SetActive)
      .Method("IsAlive", &SceneObject::IsAlive)
      .Property("IsPersistent", &SceneObject::IsPersistent)
      .Method("PersistAcrossSceneLoads",
              [](SceneObject& o) { o.GetEngine().PersistAcrossSceneLoads(o); })
      .Property("Transform", [](const SceneObject& o) { return &o.GetTransform(); })
      .Method("AddComponent", &AddComponentBy)
      .Method("GetComponent", &GetComponentBy)
      .Method("GetComponents", &GetComponentsBy)
      .Method("SendNamedMessage",
              [](SceneObject& o, const std::string& method, engine::MessageArg arg) {
                return o.SendNamedMessage(method, arg);
              })
      .Method("Destroy", [](SceneObject& o, std::optional<double> delay) {
        if (delay)
          o.GetEngine().DestroyAfter(o, *delay);
        else
          o.GetEngine().Destroy(o);
      });
  BindClass<Component>(env, "Component")
      .Property("Enabled", &Component::IsEnabled, &Component::SetEnabled)
      .Property("IsActiveAndEnabled", &Component::IsActiveAndEnabled)
      .Property("Owner", [](const Component& c) { return c.OwnerPtr(); })
      .Property("Transform", [](const Component& c) { return &c.Owner().GetTransform(); })
      .Property("TypeName", [](const Component& c) { return std::string(c.TypeName()); })
      .Method("IsAlive", &Component::IsAlive)
      .Method("Destroy", [](Component& c) { c.Owner().GetEngine().Destroy(c); })
      .Method("StartRoutine",
              [](Component& c, std::shared_ptr<engine::RoutineSteps> steps) {
                if (!steps)
                  throw std::invalid_argument("StartRoutine needs a function or steps table");
                c.StartRoutine(engine::RunSteps(std::move(steps)));
              })
      .Method("StopAllRoutines", &Component::StopAllRoutines)
      // A script component's instance table, given where a component is expected.
      .StaticMethod("OwnerOf", &OwnerOf);
  BindClass<Transform>(env, "Transform")
      .Base<Component>()
      .Property(
          "Parent", &Transform::Parent, [](Transform& t, Transform* p) { t.SetParent(p, true); })
      .Method("SetParent", [](Transform& t, Transform* p, std::optional<bool> keepWorld) {
        t.SetParent(p, keepWorld.value_or(true));
      })
      .Property("ChildCount", [](const Transform& t) { return static_cast<int64_t>(t.Children().size()); })
      .Method("GetChild",
              [](const Transform& t, int64_t i) -> Transform* {
                if (i < 1 || i > static_cast<int64_t>(t.Children().size()))
                  throw std::out_of_range("GetChild: index 1.." + std::to_string(t.Children().size()));
                return t.Children()[static_cast<size_t>(i - 1)];
              })
      .Method("FindChild", [](const Transform& t, const std::string& n) { return t.FindChild(n); })
      .Method("IsChildOf", [](const Transform& t, const Transform& a) { return t.IsChildOf(a); })
      .Property("Position", &Transform::Position, &Transform::SetPosition)
      .Property("LocalPosition", &Transform::LocalPosition, &Transform::SetLocalPosition)
      .Property("Rotation", &Transform::Rotation, &Transform::SetRotation)
      .Property("LocalRotation", &Transform::LocalRotation, &Transform::SetLocalRotation)
      .Property("EulerAngles", &Transform::EulerAngles, &Transform::SetEulerAngles)
      .Property("LocalEulerAngles", &Transform::LocalEulerAngles, &Transform::SetLocalEulerAngles)
      .Property("LocalScale", &Transform::LocalScale, &Transform::SetLocalScale)
      .Property("LossyScale", &Transform::LossyScale)
      .Property("LocalToWorldMatrix", &Transform::LocalToWorldMatrix)
      .Property("WorldToLocalMatrix", &Transform::WorldToLocalMatrix)
      .Property("Forward", &Transform::Forward)
      .Property("Right", &Transform::Right)
      .Property("Up", &Transform::Up)
      .Method("TransformPoint", &Transform::TransformPoint)
      .Method("InverseTransformPoint", &Transform::InverseTransformPoint)
      .Method("TransformDirection", &Transform::TransformDirection)
      .Method("InverseTransformDirection", &Transform::InverseTransformDirection)
      .Method("Translate", &Transform::Translate)
      .Method("Rotate", &Transform::Rotate);
}

}  // namespace eh::script
