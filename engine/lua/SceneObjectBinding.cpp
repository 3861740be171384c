// Binds SceneObject; components are added and found by type name, bound host class
// or script component class (engine/Object.h). Thread: frame loop only.
#include "engine/lua/EngineBinders.h"

#include "engine/ComponentFactory.h"
#include "engine/Engine.h"
#include "engine/Object.h"
#include "engine/lua/ScriptComponent.h"
#include "engine/lua/ValueTypes.h"
#include "script/lua/Bind.h"

namespace eh::script {

namespace {

using engine::Component;
using engine::Engine;
using engine::SceneObject;

// What names a component type in AddComponent / GetComponent: a type name, a bound host
// class table (its script name; the part after the last dot also counts), or a script
// component class (a plain table).
struct TypeArg {
  std::string name;      // empty for a script class
  LuaRef scriptClass;    // the plain table
  std::string fallback;  // the leaf of a dotted host class name
};

// Reduces the argument to either a name or a script class, so callers need only test which one is
// set; anything else throws, with op naming the calling method in the message. The stack is back
// at its old height on return.
TypeArg ReadTypeArg(const LuaRef& what, const char* op) {
  lua_State* L = what.State();
  TypeArg t;
  // Without a state there is no stack to push the value on, so this test has to come before the
  // first use of L.
  if (!L) throw std::invalid_argument(std::string(op) + ": a type name or class expected");
  what.Push(L);
  // The exact type is tested because lua_tostring would also accept a number: 42 must end in the
  // error below, not become the type name "42".
  const int type = lua_type(L, -1);
  if (type == LUA_TSTRING) {
    t.name = lua_tostring(L, -1);
  } else if (type == LUA_TTABLE) {
    if (luaL_getmetafield(L, -1, "__name") == LUA_TSTRING) {  // a bound host class
      t.name = lua_tostring(L, -1);
      // Drops the __name value, which is already copied into t.name; the table under it goes with
      // the pop after the branches.
      lua_pop(L, 1);
      // "Game.Door" gives the fallback "Door"; a name without a dot leaves the fallback empty,
      // which the users of TypeArg take as having none.
      if (auto dot = t.name.rfind('.'); dot != std::string::npos)
        t.fallback = t.name.substr(dot + 1);
    } else {
      t.scriptClass = LuaRef::FromStack(L, -1);
    }
  }
  lua_pop(L, 1);
  // Numbers, booleans and functions arrive here with neither field set, and so does an empty
  // string.
  if (t.name.empty() && !t.scriptClass)
    throw std::invalid_argument(std::string(op) + ": a type name or class expected");
  return t;
}

// Dead components never match, so a lookup passes over one that is destroyed but still in the
// object's list. The stack is left as it was.
bool Matches(const Component& c, const TypeArg& t, lua_State* L) {
  if (!c.IsAlive()) return false;
  // Names are compared for script components too: one whose class has the Name "Door" is found by
  // "Door" as well as by its class table.
  if (!t.name.empty())
    return c.TypeName() == t.name || (!t.fallback.empty() && c.TypeName() == t.fallback);
  // A class table can only match a script component, since host components have none.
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
  // FromStack leaves the value where it is, so it is popped once the reference is taken.
  LuaRef r = LuaRef::FromStack(L, -1);
  lua_pop(L, 1);
  return r;
}

// Takes one of two ways: a class table is made into a new ScriptComponent here, while a name goes
// through the component factory, which also knows the classes registered by
// Scenes.RegisterComponent.
LuaRef AddComponentBy(SceneObject& o, const LuaRef& what) {
  TypeArg t = ReadTypeArg(what, "AddComponent");
  lua_State* L = what.State();
  Component* c = nullptr;
  if (t.scriptClass) {
    t.scriptClass.Push(L);
    LuaTable cls = LuaTable::FromStack(L, -1);
    lua_pop(L, 1);
    auto made = ScriptComponent::Make(cls);
    // The hook mask worked out by Make goes in with the component, as it tells the engine which
    // per-frame hooks this instance has.
    c = &o.AddComponent(std::move(made.component), made.hooks);
  } else {
    std::string name = t.name;
    // The full name wins and the leaf is tried only when the full name is unknown: with both
    // "Game.Door" and "Door" registered, "Game.Door" adds the first. The error below quotes the
    // full name, as the script gave it.
    if (!engine::ComponentFactory::Find(name) && !t.fallback.empty()) name = t.fallback;
    if (!engine::ComponentFactory::Find(name))
      throw std::invalid_argument("AddComponent: no component type named '" + t.name + "'");
    c = &engine::ComponentFactory::Add(o, name);
  }
  return ComponentValue(L, c);
}

// Scans in the object's own component order and stops at the first match; an empty reference
// stands for no match. A bad argument throws even when the object has no components.
LuaRef GetComponentBy(const SceneObject& o, const LuaRef& what) {
  TypeArg t = ReadTypeArg(what, "GetComponent");
  lua_State* L = what.State();
  for (auto& c : o.Components())
    if (Matches(*c, t, L)) return ComponentValue(L, c.get());
  return {};
}

// Every match goes through ComponentValue, so one list can hold instance tables and host
// components side by side when they share a type name. No match gives an empty list.
std::vector<LuaRef> GetComponentsBy(const SceneObject& o, const LuaRef& what) {
  TypeArg t = ReadTypeArg(what, "GetComponents");
  lua_State* L = what.State();
  std::vector<LuaRef> out;
  for (auto& c : o.Components())
    if (Matches(*c, t, L)) out.push_back(ComponentValue(L, c.get()));
  return out;
}

}  // namespace

// Creating and finding objects goes through the current engine, while the methods on an object use
// the engine that object belongs to.
void BindSceneObject(LuaEnv& env) {
  BindClass<SceneObject>(env, "SceneObject")
      .Factory(
          [](std::string name) {
            return engine::Engine::Current().CreateSceneObjectPtr(std::move(name));
          },
          Params("name"), "A new, active object of that name in the current scene.")
      .StaticMethod(
          "Find",
          [](const std::string& name) -> SceneObject* { return Engine::Current().Find(name); },
          Params("name"), "The first live object of that name, or nil.")
      .Property(
          "Name", [](const SceneObject& o) { return o.Name(); },
          [](SceneObject& o, std::string n) { o.SetName(std::move(n)); }, "The object's name.")
      .Property("IsActive", &SceneObject::IsActive, "The object's own active flag.")
      .Property("IsActiveInHierarchy", &SceneObject::IsActiveInHierarchy,
                "Whether the object and all its parents are active.")
      .Method("SetActive", &SceneObject::SetActive, Params("active"),
              "Activates or deactivates the object and so its subtree (OnEnable / OnDisable).")
      .Method("IsAlive", &SceneObject::IsAlive, "Whether the object still exists (not destroyed).")
      .Property("IsPersistent", &SceneObject::IsPersistent,
                "Whether it persists across scene loads.")
      .Method(
          "PersistAcrossSceneLoads",
          [](SceneObject& o) { o.GetEngine().PersistAcrossSceneLoads(o); },
          "Keeps the object, with its children, when a scene loads alone.")
      .Property(
          "Transform", [](const SceneObject& o) { return &o.GetTransform(); },
          "The object's transform.")
      // Awake and OnEnable run inside the call.
      .Method("AddComponent", &AddComponentBy, Params("type"),
              "Adds a component by type name, bound host class or script component class "
              "(a table); answers it (a script component as its instance table).")
      .Method("GetComponent", &GetComponentBy, Params("type"),
              "The object's first live component of that type name or class, or nil.")
      .Method("GetComponents", &GetComponentsBy, Params("type"),
              "The object's live components of that type name or class, in order.")
      .Method(
          "SendNamedMessage",
          [](SceneObject& o, const std::string& method, engine::MessageArg arg) {
            return o.SendNamedMessage(method, arg);
          },
          Params("method, arg"),
          "Calls that method with the argument on every component that has it; answers how many.")
      .Method(
          "Destroy",
          [](SceneObject& o, std::optional<double> delay) {
            // Tests whether a delay was given, not its value: Destroy(0) takes the DestroyAfter
            // way, and only a call without a delay takes the plain one.
            if (delay)
              o.GetEngine().DestroyAfter(o, *delay);
            else
              o.GetEngine().Destroy(o);
          },
          Params("delay"),
          "Destroys the object and its children at the end of this frame, or of the first frame "
          "that many seconds later.");
  // What an operation hands back for its caller to start: component:StartRoutine(r).
}

}  // namespace eh::script
