// Components written in Lua, and the named message argument as scripts see it.
//
// A script component class is a plain table of functions; obj:AddComponent(Class) makes
// an instance (a table whose missing fields come from Class) and a host ScriptComponent
// that forwards the engine's hooks to the instance's functions of the same names, when
// it has them: Awake, OnEnable, Start, Update, LateUpdate, FixedUpdate, OnDisable,
// OnDestroy, OnApplicationPause(paused), OnApplicationQuit. Before Awake the instance gets
// `Owner` (its scene object), `Transform` and `Component` (the host component, for
// StartRoutine and Enabled). Named messages call the instance's function of that name
// with the argument. Once destroyed (after OnDestroy) the component holds nothing of
// its instance any more. The type name is Class.Name when that is a string, else
// "ScriptComponent".
//
// Thread: frame loop only.
#pragma once

#include <memory>
#include <string>

#include "engine/ComponentFactory.h"
#include "engine/Object.h"
#include "script/lua/ApiDocs.h"
#include "script/lua/LuaRef.h"
#include "script/lua/Stack.h"

namespace eh::script {

class ScriptComponent : public engine::Component {
 public:
  // Makes the instance of cls (in cls's environment); the frame hooks it overrides.
  static engine::ComponentType::Made Make(const LuaTable& cls);

  std::string_view TypeName() const override { return typeName_; }
  const LuaTable& Instance() const { return instance_; }
  const LuaTable& Class() const { return class_; }
  bool IsOfClass(lua_State* L, int idx) const;

  void Awake() override;
  void OnEnable() override { Hook("OnEnable"); }
  void Start() override { Hook("Start"); }
  void Update() override { Hook("Update"); }
  void LateUpdate() override { Hook("LateUpdate"); }
  void FixedUpdate() override { Hook("FixedUpdate"); }
  void OnDisable() override { Hook("OnDisable"); }
  // Then lets go of the instance and class: the instance holds Owner, so a reference
  // kept here would keep the instance and its object alive for each other for ever.
  void OnDestroy() override;
  void OnApplicationPause(bool paused) override;
  void OnApplicationQuit() override { Hook("OnApplicationQuit"); }
  bool ReceiveNamedMessage(std::string_view method, const engine::MessageArg& arg) override;

 private:
  ScriptComponent(LuaTable cls, LuaTable instance, std::string typeName)
      : class_(std::move(cls)), instance_(std::move(instance)), typeName_(std::move(typeName)) {}
  void Hook(const char* name);

  LuaTable class_;
  LuaTable instance_;
  std::string typeName_;
};

// A script value (a table, function...) carried through a named message untouched.
class LuaScriptValue : public engine::ScriptValue {
 public:
  explicit LuaScriptValue(LuaRef r) : ref(std::move(r)) {}
  LuaRef ref;
};

template <>
inline constexpr const char* kApiTypeName<engine::MessageArg> = "any";

// nil, booleans, integers, numbers, strings and scene objects as themselves; any other
// value as a LuaScriptValue.
template <>
struct Stack<engine::MessageArg> {
  static void Push(lua_State* L, const engine::MessageArg& a);
  static engine::MessageArg Get(lua_State* L, int idx);
  static bool Accepts(lua_State*, int, bool) noexcept { return true; }
};

}  // namespace eh::script
