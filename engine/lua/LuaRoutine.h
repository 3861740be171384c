// Script-driven routines and the wait objects scripts yield.
//
// Scripts make waits with Wait.Seconds(s), Wait.FrameEnd(), Wait.FixedStep(), Wait.Until(fn)
// and Wait.While(fn) (the class Wait, bound in EngineBinding.cpp); nil means "next frame",
// and any bound AsyncWork object waits until it is done.
//
// Two ways for a script to run as a routine on the engine:
// - TableSteps: a table with MoveNext, Current and Reset, called as methods (the
//   routine iteration interface); MoveNext answers whether there is a step, Current
//   that step's wait object.
// - CoroutineSteps: a function run as a Lua coroutine; each coroutine.yield(wait) is a
//   step. Reset starts the function over.
// A host parameter of type std::shared_ptr<engine::RoutineSteps> accepts either: a table
// becomes TableSteps, a function CoroutineSteps. Run them with engine::RunSteps.
//
// A Lua error inside a step throws LuaError from MoveNext; the engine logs it and ends the
// routine. Thread: frame loop only.
#pragma once

#include <lua.hpp>

#include <memory>

#include "engine/Routine.h"
#include "script/lua/ApiDocs.h"
#include "script/lua/LuaRef.h"
#include "script/lua/Stack.h"

namespace eh::script {

class LuaEnv;

// The userdata behind Wait's objects.
struct WaitObject {
  engine::WaitSpec spec;
};

// The wait a script value asks for: nil = next frame; ConversionError for anything else
// that is not a wait object or AsyncWork.
engine::WaitSpec WaitSpecFromLua(lua_State* L, int idx);

class TableSteps : public engine::RoutineSteps {
 public:
  explicit TableSteps(LuaTable table) : table_(std::move(table)) {}
  bool MoveNext() override;
  engine::WaitSpec Current() override;
  void Reset() override;

 private:
  LuaTable table_;
};

class CoroutineSteps : public engine::RoutineSteps {
 public:
  explicit CoroutineSteps(LuaFunction fn);
  bool MoveNext() override;
  engine::WaitSpec Current() override;
  void Reset() override;
  // Where the routine waits: the script stack of its suspended coroutine ("stack
  // traceback:\n\t..."), empty when it is not suspended.
  std::string Traceback() const;

 private:
  LuaFunction fn_;
  LuaRef thread_;   // the coroutine; empty once finished
  LuaRef current_;  // the last value yielded
  bool finished_ = false;
};

template <>
inline constexpr const char* kApiTypeName<engine::WaitSpec> = "Wait|AsyncWork|nil";
template <>
inline constexpr const char* kApiTypeName<std::shared_ptr<engine::RoutineSteps>> = "function|table";

template <>
struct Stack<engine::WaitSpec> {
  static void Push(lua_State* L, const engine::WaitSpec& w) {
    Stack<WaitObject>::Push(L, WaitObject{w});
  }
  static engine::WaitSpec Get(lua_State* L, int idx) { return WaitSpecFromLua(L, idx); }
  static bool Accepts(lua_State* L, int idx, bool) noexcept {
    return lua_type(L, idx) <= LUA_TNIL ||
           detail::IsObjectOf(L, idx, &detail::ClassOf<WaitObject>()) ||
           detail::IsObjectOf(L, idx, &detail::ClassOf<engine::AsyncWork>());
  }
};

template <>
struct Stack<std::shared_ptr<engine::RoutineSteps>> {
  static std::shared_ptr<engine::RoutineSteps> Get(lua_State* L, int idx);
  static bool Accepts(lua_State* L, int idx, bool) noexcept {
    int t = lua_type(L, idx);
    return t <= LUA_TNIL || t == LUA_TTABLE || t == LUA_TFUNCTION;
  }
};

}  // namespace eh::script
