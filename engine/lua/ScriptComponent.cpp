/*
 * Pairs each component written in Lua with a host component that forwards the engine's hooks to
 * it. Make builds the instance table and the mask of per-frame hooks; Awake then fills in the
 * instance's host fields before any script hook runs, and later hooks look their function up by
 * name at each call. OnDestroy drops the instance and class, after which the validity tests turn
 * further calls into no-ops. The conversions at the end carry named message arguments between Lua
 * and the engine in both directions.
 */
#include "engine/lua/ScriptComponent.h"

#include "script/lua/Bind.h"
#include "script/lua/LuaEnv.h"

namespace eh::script {

engine::ComponentType::Made ScriptComponent::Make(const LuaTable& cls) {
  if (!cls.IsValid())
    throw std::invalid_argument("AddComponent: a component class (table) expected");
  lua_State* L = cls.State();
  EH_LUA_STACK_CHECK(L, 0);
  lua_createtable(L, 0, 4);  // the instance
  // Each instance gets its own small metatable with just __index, so reads of missing fields fall
  // through to the class while writes stay in the instance. Metamethods defined on the class table
  // itself do not apply to instances.
  lua_createtable(L, 0, 1);
  cls.Push(L);
  lua_setfield(L, -2, "__index");
  lua_setmetatable(L, -2);
  LuaTable instance = LuaTable::FromStack(L, -1);
  lua_pop(L, 1);
  std::string name = "ScriptComponent";
  cls.Push(L);
  // The type test keeps the default for a Name that is a number. The name is copied before the
  // pop, which removes both the field, pushed even when nil, and the class.
  if (lua_getfield(L, -1, "Name") == LUA_TSTRING) name = lua_tostring(L, -1);
  lua_pop(L, 2);
  // Read once, here: an Update function added to the class after this point does not set the bit
  // for instances already made.
  uint32_t hooks = 0;
  if (cls.HasFunction("Update")) hooks |= engine::kHookUpdate;
  if (cls.HasFunction("LateUpdate")) hooks |= engine::kHookLateUpdate;
  if (cls.HasFunction("FixedUpdate")) hooks |= engine::kHookFixedUpdate;
  cls.Push(L);
  LuaTable clsRef = LuaTable::FromStack(L, -1);
  lua_pop(L, 1);
  // The constructor is private, so std::make_shared could not call it.
  std::shared_ptr<ScriptComponent> c(
      new ScriptComponent(std::move(clsRef), std::move(instance), name));
  return {std::move(c), hooks};
}

bool ScriptComponent::IsOfClass(lua_State* L, int idx) const {
  if (!class_.IsValid()) return false;
  class_.Push(L);
  // Pushing the class moves relative indexes down by one: -1 becomes -2, while an absolute 3 stays
  // 3. Raw equality asks for the very same table, without running __eq, so a component of a
  // derived class does not match its base.
  bool same = lua_rawequal(L, -1, idx < 0 ? idx - 1 : idx) != 0;
  lua_pop(L, 1);
  return same;
}

void ScriptComponent::Hook(const char* name) {
  if (!instance_.IsValid()) return;  // its environment is gone
  if (instance_.HasFunction(name)) instance_.CallMethod<void>(name);
}

void ScriptComponent::Awake() {
  if (!instance_.IsValid()) return;
  instance_.Set("Owner", OwnerPtr());
  instance_.Set("Transform", &Owner().GetTransform());
  // Pushed as the base Component, the class scripts know, not as ScriptComponent.
  instance_.Set("Component", static_cast<engine::Component*>(this));
  Hook("Awake");
}

void ScriptComponent::OnDestroy() {
  struct Release {
    ScriptComponent& c;
    ~Release() {
      c.instance_.Reset();
      c.class_.Reset();
    }
  } release{*this};  // also when the hook fails
  Hook("OnDestroy");
}

void ScriptComponent::OnApplicationPause(bool paused) {
  if (instance_.IsValid() && instance_.HasFunction("OnApplicationPause"))
    instance_.CallMethod<void>("OnApplicationPause", paused);
}

// True means that the function existed and was called, whatever it returned; a false tells the
// sender that this component did not take the message.
bool ScriptComponent::ReceiveNamedMessage(std::string_view method, const engine::MessageArg& arg) {
  if (!instance_.IsValid() || !instance_.HasFunction(method)) return false;
  instance_.CallMethod<void>(method, arg);
  return true;
}

void Stack<engine::MessageArg>::Push(lua_State* L, const engine::MessageArg& a) {
  // One overload for each type the argument can hold, and each pushes exactly one value, so the
  // caller can count on the stack growing by one.
  struct {
    lua_State* L;
    void operator()(std::monostate) const { lua_pushnil(L); }
    void operator()(bool b) const { lua_pushboolean(L, b); }
    void operator()(int64_t i) const { lua_pushinteger(L, i); }
    void operator()(double d) const { lua_pushnumber(L, d); }
    void operator()(const std::string& s) const { lua_pushlstring(L, s.data(), s.size()); }
    void operator()(const std::shared_ptr<engine::SceneObject>& o) const {
      Stack<std::shared_ptr<engine::SceneObject>>::Push(L, o);
    }
    void operator()(const std::shared_ptr<engine::ScriptValue>& v) const {
      // A null pointer also casts to null and so ends as nil.
      auto* lv = dynamic_cast<const LuaScriptValue*>(v.get());
      if (lv && lv->ref.SameEnv(L))
        lv->ref.Push(L);
      else
        lua_pushnil(L);  // from another environment: it means nothing here
    }
  } push{L};
  std::visit(push, a);
}

engine::MessageArg Stack<engine::MessageArg>::Get(lua_State* L, int idx) {
  switch (lua_type(L, idx)) {
    case LUA_TNONE:
    case LUA_TNIL:
      return std::monostate{};
    case LUA_TBOOLEAN:
      return lua_toboolean(L, idx) != 0;
    case LUA_TNUMBER:
      // Keeps Lua's two number subtypes apart: 3 becomes an int64_t and 3.0 a double, and Push
      // gives each back as it came.
      if (lua_isinteger(L, idx)) return static_cast<int64_t>(lua_tointeger(L, idx));
      return static_cast<double>(lua_tonumber(L, idx));
    case LUA_TSTRING: {
      size_t n = 0;
      // The length is taken along, so a string with zero bytes inside is not cut short.
      const char* s = lua_tolstring(L, idx, &n);
      return std::string(s, n);
    }
    default:
      // Only scene objects are unwrapped; tables, functions and other host objects travel as a
      // reference that Push resolves again in the same environment.
      if (detail::IsObjectOf(L, idx, &detail::ClassOf<engine::SceneObject>()))
        return Stack<std::shared_ptr<engine::SceneObject>>::Get(L, idx);
      return std::make_shared<LuaScriptValue>(LuaRef::FromStack(L, idx));
  }
}

}  // namespace eh::script
