// Script functions as host callbacks, and host callbacks as script functions.
//
// A std::function<R(A...)> field or argument accepts a Lua function (or a table or
// userdata with __call); nil gives an empty function. The std::function then shares one
// registry reference to the script function: it is released when the last copy goes
// (the field is reassigned, its holder destroyed). Once the environment is disposed, a
// call throws LuaError("script function called after its environment was disposed").
// Calling it runs the script function on the frame loop (from another thread it throws
// LuaError without running anything);
// a Lua error inside throws LuaError, R is converted from its first result.
//
// A std::function made from a script function goes back to scripts as that same
// function; any other std::function becomes a Lua function calling it.
//
// Thread: frame loop only.
#pragma once

#include <functional>
#include <memory>

#include "script/lua/LuaRef.h"
#include "script/lua/detail/Invoke.h"

namespace eh::script {

namespace detail {

template <class Sig>
class ScriptCallback;

template <class R, class... A>
class ScriptCallback<R(A...)> {
 public:
  explicit ScriptCallback(std::shared_ptr<const LuaFunction> fn) : fn_(std::move(fn)) {}
  R operator()(A... args) const { return fn_->template Call<R>(std::forward<A>(args)...); }
  const LuaFunction& Function() const { return *fn_; }

 private:
  std::shared_ptr<const LuaFunction> fn_;
};

bool IsCallable(lua_State* L, int idx) noexcept;

}  // namespace detail

template <class R, class... A>
struct Stack<std::function<R(A...)>> {
  using Fn = std::function<R(A...)>;

  static void Push(lua_State* L, const Fn& f) {
    if (!f) {
      lua_pushnil(L);
      return;
    }
    if (auto* cb = f.template target<detail::ScriptCallback<R(A...)>>();
        cb && cb->Function().SameEnv(L)) {
      cb->Function().Push(L);
      return;
    }
    detail::PushFunction(L, "host callback", f);
  }

  static Fn Get(lua_State* L, int idx) {
    if (lua_isnoneornil(L, idx)) return {};
    // A host callback that went out to scripts comes back as itself (unless a script
    // replaced what it holds: then it stays a script function, which refuses to run).
    if (lua_tocfunction(L, idx) == &detail::FreeTrampoline<Fn> && lua_getupvalue(L, idx, 1)) {
      const Fn* held = detail::HeldAt<Fn>(L, -1);
      if (held) {
        Fn f = *held;
        lua_pop(L, 1);
        return f;
      }
      lua_pop(L, 1);
    }
    if (!detail::IsCallable(L, idx)) detail::ThrowExpected(L, idx, "function");
    return detail::ScriptCallback<R(A...)>(
        std::make_shared<const LuaFunction>(LuaFunction(LuaRef::FromStack(L, idx))));
  }
  static bool Accepts(lua_State* L, int idx, bool) noexcept {
    return lua_type(L, idx) <= LUA_TNIL || detail::IsCallable(L, idx);
  }
};

}  // namespace eh::script
