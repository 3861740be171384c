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

#include <atomic>
#include <cstddef>
#include <functional>
#include <new>
#include <utility>

#include "script/lua/LuaRef.h"
#include "script/lua/detail/Invoke.h"

namespace eh::script {

namespace detail {

// What the copies of one std::function made from a script function share: the reference
// and how many copies hold it. Copies may be made and dropped on any thread (work handed
// to another thread can carry the callback), so the count is atomic; the reference is
// used and released on the frame loop only, by LuaRef's rules.
struct CallbackCell {
  explicit CallbackCell(LuaFunction f) noexcept : fn(std::move(f)) {}
  // From a few spare blocks kept per thread: a host function taking a callback makes one
  // and drops it on every call.
  static void* operator new(std::size_t n);
  static void operator delete(void* p) noexcept;
  std::atomic<int> holders{1};
  LuaFunction fn;
  // Room for the first holder (below), so that taking a callback is one allocation.
  alignas(void*) unsigned char first[sizeof(void*)];
};

inline void DropCell(CallbackCell* c) noexcept {
  // A sole holder cannot be copied meanwhile, so it needs no atomic update.
  if (c->holders.load(std::memory_order_acquire) == 1 ||
      c->holders.fetch_sub(1, std::memory_order_acq_rel) == 1)
    delete c;
}

// Where the next holder made on this thread goes (a fresh cell's `first`), or null.
// Set only around wrapping a fresh holder in its std::function.
extern constinit thread_local void* tlHolderPlace;

// Holds a script function inside a std::function: one pointer to the shared cell.
// Copying never touches Lua. A std::function keeping its target on the heap creates it
// with the class's own operator new, which puts the first holder inside the cell; a
// library that keeps small targets inline (the holder is small and copies without
// throwing) makes no allocation for it at all.
template <class Sig>
class ScriptCallback;

template <class R, class... A>
class ScriptCallback<R(A...)> {
 public:
  explicit ScriptCallback(CallbackCell* c) noexcept : cell_(c) {}
  ScriptCallback(const ScriptCallback& o) noexcept : cell_(o.cell_) {
    if (cell_) cell_->holders.fetch_add(1, std::memory_order_relaxed);
  }
  ScriptCallback(ScriptCallback&& o) noexcept : cell_(std::exchange(o.cell_, nullptr)) {}
  ScriptCallback& operator=(const ScriptCallback&) = delete;
  ~ScriptCallback() {
    if (cell_) DropCell(cell_);
  }

  R operator()(A... args) const { return cell_->fn.template Call<R>(std::forward<A>(args)...); }
  const LuaFunction& Function() const { return cell_->fn; }
  CallbackCell* Cell() const noexcept { return cell_; }

  static void* operator new(std::size_t n) {
    if (void* p = tlHolderPlace) {
      tlHolderPlace = nullptr;
      return p;
    }
    return ::operator new(n);
  }
  // Destroying delete: the holder tells whether it lives in its cell, which the last
  // holder's destructor frees.
  static void operator delete(ScriptCallback* p, std::destroying_delete_t) noexcept {
    const bool inCell = p->cell_ && static_cast<void*>(p) == p->cell_->first;
    p->~ScriptCallback();
    if (!inCell) ::operator delete(p);
  }

 private:
  CallbackCell* cell_;
};
static_assert(sizeof(ScriptCallback<void()>) <= sizeof(CallbackCell::first));

template <class Fn, class Holder>
Fn MakeScriptCallback(lua_State* L, int idx) {
  Holder h(new CallbackCell(LuaFunction(LuaRef::FromStackValue(L, idx))));
  tlHolderPlace = h.Cell()->first;
  Fn f(std::move(h));
  tlHolderPlace = nullptr;  // unused when the library kept the holder inline
  return f;
}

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
    detail::PushFunctionValue(L, "host callback", f);
  }

  static Fn Get(lua_State* L, int idx) {
    const int t = lua_type(L, idx);
    if (t == LUA_TFUNCTION) {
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
    } else if (t <= LUA_TNIL) {
      return {};
    } else if (!detail::IsCallable(L, idx)) {
      detail::ThrowExpected(L, idx, "function");
    }
    return detail::MakeScriptCallback<Fn, detail::ScriptCallback<R(A...)>>(L, idx);
  }
  static bool Accepts(lua_State* L, int idx, bool) noexcept {
    return lua_type(L, idx) <= LUA_TNIL || detail::IsCallable(L, idx);
  }
};

}  // namespace eh::script
