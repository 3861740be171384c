// Calling C++ from Lua: signature traits, argument unpacking and the trampolines that
// keep C++ exceptions and Lua errors apart. Not for use outside script/lua.
//
// The rule every trampoline follows: C++ work (conversions, the host call, pushing the
// results) runs inside a try block. A caught exception is copied into the environment's
// pending-error slot; only after the try/catch has ended, with no C++ object left in the
// frame, is it raised with lua_error. Host code never sees a longjmp and Lua never sees a
// C++ exception.
//
// Thread: frame loop only.
#pragma once

#include <lua.hpp>

#include <functional>
#include <new>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "script/lua/Stack.h"
#include "script/lua/detail/Core.h"

namespace eh::script::detail {

// ---- signature traits

template <class R, class... A>
struct SigTraits {
  using Ret = R;
  using Args = std::tuple<A...>;
  static constexpr int kArity = static_cast<int>(sizeof...(A));
  static constexpr bool kMember = false;
};

template <class M>
struct FunctorTraits;
template <class C, class R, class... A>
struct FunctorTraits<R (C::*)(A...)> : SigTraits<R, A...> {};
template <class C, class R, class... A>
struct FunctorTraits<R (C::*)(A...) const> : SigTraits<R, A...> {};
template <class C, class R, class... A>
struct FunctorTraits<R (C::*)(A...) noexcept> : SigTraits<R, A...> {};
template <class C, class R, class... A>
struct FunctorTraits<R (C::*)(A...) const noexcept> : SigTraits<R, A...> {};

template <class F>
struct FnTraits : FunctorTraits<decltype(&F::operator())> {};
template <class R, class... A>
struct FnTraits<R (*)(A...)> : SigTraits<R, A...> {};
template <class R, class... A>
struct FnTraits<R (*)(A...) noexcept> : SigTraits<R, A...> {};

template <class C, class R, class... A>
struct MemberTraits : SigTraits<R, A...> {
  using Class = C;
  static constexpr bool kMember = true;
};
template <class C, class R, class... A>
struct FnTraits<R (C::*)(A...)> : MemberTraits<C, R, A...> {};
template <class C, class R, class... A>
struct FnTraits<R (C::*)(A...) const> : MemberTraits<C, R, A...> {};
template <class C, class R, class... A>
struct FnTraits<R (C::*)(A...) noexcept> : MemberTraits<C, R, A...> {};
template <class C, class R, class... A>
struct FnTraits<R (C::*)(A...) const noexcept> : MemberTraits<C, R, A...> {};

// A function (or member function) known at compile time, as a callable type without state,
// so it binds like a capture-less lambda: StaticMethod<&Log>("Log").
template <auto Fn>
struct FixedFn {
  template <class... A>
  decltype(auto) operator()(A&&... a) const {
    return std::invoke(Fn, std::forward<A>(a)...);
  }
};
template <auto Fn>
struct FnTraits<FixedFn<Fn>> : FnTraits<decltype(Fn)> {};

template <class F>
using Traits = FnTraits<std::decay_t<F>>;

// Arguments a script passes: member functions take self first.
template <class F>
constexpr int LuaArity() {
  return Traits<F>::kArity + (Traits<F>::kMember ? 1 : 0);
}

// ---- errors

// Constructor: the class's own __call, (class table, arguments...).
enum class CallKind { Function, Method, Property, Constructor };
// Copies the exception being handled into the pending-error slot, composing
// "bad argument #n to 'name' (...)" for conversion errors (for methods index 1 is self,
// for properties the assigned value). Answers -1. Call only inside a catch block.
int RecordException(lua_State* L, const char* name, CallKind kind) noexcept;
// The name stored as upvalue 2 of a bound function, or recorded for the light C function
// running ("?" when neither).
const char* UpvalueName(lua_State* L) noexcept;
// Raises the pending error. Call only from a frame without live C++ objects.
[[noreturn]] void RaisePending(lua_State* L);

// Throws when the object at idx is a host object whose class says it is no longer alive.
void CheckAlive(lua_State* L, int idx);
// Throws "attempt to use a destroyed <Class>" for the box.
[[noreturn]] void ThrowDestroyed(lua_State* L, const ObjectBox* b);

// A call with more arguments than the function takes (counts as the script passed them,
// self included for methods). Thrown inside trampolines; RecordException words it.
struct ArgumentCountError {
  int given;
  int taken;
};

// Throws ArgumentCountError for the values on the stack; out of line, so that the check
// at every call stays a compare.
[[noreturn, gnu::cold]] void ThrowArgumentCount(lua_State* L, int taken);

[[gnu::always_inline]] inline void CheckArgumentCount(lua_State* L, int taken) {
  if (lua_gettop(L) > taken) [[unlikely]]
    ThrowArgumentCount(L, taken);
}

// A bound function whose first upvalue a script replaced (debug.setupvalue): it cannot run.
[[noreturn]] void ThrowReplacedUpvalue(lua_State* L);

// ---- stored callables (the first upvalue of a bound function)

// A binding's callable lives in the environment's arena and is the light userdata
// pointing at it; one made for a single value (a host callback handed to a script) is a
// full userdata collected with its function. Scripts keep the debug library, so they can
// put any value into a function's upvalue, including another function's callable or a
// host object. The block therefore starts with a header naming its type (the address of a
// per-type tag) and its own address; only a block that shows both, inside the arena or a
// full userdata of its size, is used. The header cannot be forged from scripts: no script
// can write into host memory.
template <class F>
struct HeldTag {
  static constexpr char id = 0;
};

template <class F>
struct HeldBox {
  // A constructor rather than aggregate initialisation in parentheses, which clang 14
  // does not implement.
  HeldBox(const void* t, const void* s, F fn) : tag(t), self(s), f(std::move(fn)) {}
  const void* tag;   // &HeldTag<F>::id while the callable lives
  const void* self;  // this block
  F f;
};

// The block of the callable at idx, or null when that value is anything else.
template <class F>
HeldBox<F>* HeldBoxAt(lua_State* L, int idx) noexcept {
  auto* b = static_cast<HeldBox<F>*>(lua_touserdata(L, idx));
  if (!b) return nullptr;
  // Not in the arena: only a full userdata of the block's size will do (light: rawlen 0).
  if (!CoreOf(L)->arena.Holds(b, sizeof(HeldBox<F>)) && lua_rawlen(L, idx) != sizeof(HeldBox<F>))
    return nullptr;
  return b->tag == &HeldTag<F>::id && b->self == b ? b : nullptr;
}
template <class F>
F* HeldAt(lua_State* L, int idx) noexcept {
  HeldBox<F>* b = HeldBoxAt<F>(L, idx);
  return b ? &b->f : nullptr;
}

template <class F>
int DestroyHeld(lua_State* L) {
  // Checked too: debug.setmetatable can hand this __gc to any other userdata.
  if (HeldBox<F>* b = HeldBoxAt<F>(L, 1)) {
    b->tag = nullptr;  // a finalised block resurrected by another finaliser no longer passes
    b->f.~F();
  }
  return 0;
}

// A metatable with __gc = gc, made once per environment for each key.
inline void PushGcMetatable(lua_State* L, const void* key, lua_CFunction gc) {
  if (lua_rawgetp(L, LUA_REGISTRYINDEX, key) == LUA_TNIL) {
    lua_pop(L, 1);
    lua_createtable(L, 0, 2);
    lua_pushcfunction(L, gc);
    lua_setfield(L, -2, "__gc");
    lua_pushliteral(L, "host callable");
    lua_setfield(L, -2, "__name");
    lua_pushvalue(L, -1);
    lua_rawsetp(L, LUA_REGISTRYINDEX, key);
  }
}

// Pushes f for a single value: a full userdata, collected with what holds it.
template <class F>
void PushHeld(lua_State* L, F f) {
  void* mem = lua_newuserdatauv(L, sizeof(HeldBox<F>), 0);
  new (mem) HeldBox<F>{&HeldTag<F>::id, mem, std::move(f)};
  if constexpr (!std::is_trivially_destructible_v<F>) {
    PushGcMetatable(L, &HeldTag<F>::id, &DestroyHeld<F>);
    lua_setmetatable(L, -2);
  }
}

// Pushes f for a binding: kept in the environment's arena until it is disposed.
template <class F>
void PushBound(lua_State* L, F f) {
  auto* b = CoreOf(L)->arena.Make<HeldBox<F>>(&HeldTag<F>::id, nullptr, std::move(f));
  b->self = b;
  lua_pushlightuserdata(L, b);
}

template <class F>
F& Held(lua_State* L) {
  F* f = HeldAt<F>(L, lua_upvalueindex(1));
  if (!f) [[unlikely]]
    ThrowReplacedUpvalue(L);
  return *f;
}

// A callable without state (a capture-less lambda, FixedFn) is made afresh for each call
// instead of being stored: the trampoline then reads no upvalue on the way to it. Its
// closure keeps the layout of the others (upvalue 1 nil, upvalue 2 the name), so the name
// is still found, on the error path only.
template <class F>
inline constexpr bool kStateless = std::is_empty_v<F>&&
    std::is_trivially_default_constructible_v<F>&& std::is_trivially_copyable_v<F>;

// bound: part of a binding (PushBound), else made for a single value (PushHeld).
template <bool bound, class F>
void PushCallable(lua_State* L, F f) {
  if constexpr (kStateless<F>) {
    (void)f;
    lua_pushnil(L);
  } else if constexpr (bound) {
    PushBound(L, std::move(f));
  } else {
    PushHeld(L, std::move(f));
  }
}

// ---- overloads

// One form of an overloaded function: how many arguments it takes (self included) and
// whether the values on the stack suit its parameters, exactly (loose false) or with
// Lua's conversions between numbers and numeric strings (loose true).
using MatchFn = bool (*)(lua_State* L, bool loose) noexcept;
struct OverloadForm {
  int arity;
  MatchFn match;
};

// The forms of one overloaded name, in the order they were bound. Pick chooses by the
// number of arguments first: the forms taking exactly that many, then those taking more
// (the missing trailing ones arrive as nil), fewest first. Among the forms of one count,
// the first whose types match exactly wins, else the first that matches with Lua's
// conversions. When none matches, the first form of the nearest count is called anyway,
// so that its conversion names the argument at fault.
struct OverloadSet {
  std::vector<OverloadForm> forms;
  int most = 0;         // the largest arity
  bool method = false;  // counts in messages leave self out

  void Add(OverloadForm f) {
    forms.push_back(f);
    if (f.arity > most) most = f.arity;
  }
  // The index of the form to call with n arguments (n <= most).
  int Pick(lua_State* L, int n) const noexcept;
};

template <class Tuple>
struct ArgsMatcher;
template <class... A>
struct ArgsMatcher<std::tuple<A...>> {
  static bool Match(lua_State* L, int first, bool loose) noexcept {
    return Impl(L, first, loose, std::index_sequence_for<A...>{});
  }
  template <size_t... I>
  static bool Impl(lua_State* L, int first, bool loose, std::index_sequence<I...>) noexcept {
    (void)L;
    (void)first;
    (void)loose;
    return (Accepts<A>(L, first + static_cast<int>(I), loose) && ...);
  }
};

template <class F>
bool MatchForm(lua_State* L, bool loose) noexcept {
  using T = Traits<F>;
  if constexpr (T::kMember) {
    using C = typename T::Class;
    return IsObjectOf(L, 1, &ClassOf<std::remove_cv_t<C>>()) &&
           ArgsMatcher<typename T::Args>::Match(L, 2, loose);
  } else {
    return ArgsMatcher<typename T::Args>::Match(L, 1, loose);
  }
}

template <class F>
OverloadForm FormOf() {
  return {LuaArity<F>(), &MatchForm<std::decay_t<F>>};
}

// ---- invocation

template <class R, class Tuple>
struct Invoker;

template <class R, class... A>
struct Invoker<R, std::tuple<A...>> {
  // f(args at first, first+1, ...), pre... before them; answers the results pushed.
  template <class F, class... Pre>
  static int Call(lua_State* L, F& f, int first, Pre&&... pre) {
    return Impl(L, f, first, std::index_sequence_for<A...>{}, std::forward<Pre>(pre)...);
  }

 private:
  template <class F, size_t... I, class... Pre>
  static int Impl(lua_State* L, F& f, int first, std::index_sequence<I...>, Pre&&... pre) {
    (void)L;
    (void)first;
    if constexpr (std::is_void_v<R>) {
      std::invoke(f, std::forward<Pre>(pre)..., GetArg<A>(L, first + static_cast<int>(I))...);
      return 0;
    } else {
      decltype(auto) r =
          std::invoke(f, std::forward<Pre>(pre)..., GetArg<A>(L, first + static_cast<int>(I))...);
      PushValue(L, r);
      return 1;
    }
  }
};

// Calls a function bound as a static member (or a plain script-callable function).
template <class F>
int CallFree(lua_State* L, F& f) {
  return Invoker<typename Traits<F>::Ret, typename Traits<F>::Args>::Call(L, f, 1);
}

// The object at index 1 as the self of a member of C: a host object of C or of a class
// derived from it and, with checkAlive, one still alive. The box is read once for both.
template <class C, bool checkAlive>
[[gnu::always_inline]] inline C* GetSelf(lua_State* L) {
  using U = std::remove_cv_t<C>;
  if (ObjectBox* b = ToBox(L, 1)) [[likely]] {
    if (void* p = CastBox(L, b, &ClassOf<U>())) [[likely]] {
      if constexpr (checkAlive) {
        if (b->cls->isAlive && !b->cls->isAlive(b->ptr)) [[unlikely]]
          ThrowDestroyed(L, b);
      }
      return static_cast<C*>(p);
    }
  } else if (lua_isnoneornil(L, 1)) {
    ThrowExpected(L, 1, "object");
  }
  ThrowExpected(L, 1, ClassNameOf(L, &ClassOf<U>()).c_str());
}

// Calls a function bound as an instance member: a member function pointer, or a
// callable whose first parameter is the object. checkAlive refuses destroyed objects.
template <class F, bool checkAlive>
int CallMethod(lua_State* L, F& f) {
  using T = Traits<F>;
  if constexpr (T::kMember) {
    using C = typename T::Class;
    C* self = GetSelf<C, checkAlive>(L);
    return Invoker<typename T::Ret, typename T::Args>::Call(L, f, 2, self);
  } else {
    if constexpr (checkAlive) CheckAlive(L, 1);
    return Invoker<typename T::Ret, typename T::Args>::Call(L, f, 1);
  }
}

template <class F>
int FreeTrampoline(lua_State* L) {
  int n;
  try {
    CheckArgumentCount(L, Traits<F>::kArity);
    if constexpr (kStateless<F>) {
      F f{};
      n = CallFree(L, f);
    } else {
      n = CallFree(L, Held<F>(L));
    }
  } catch (...) {
    n = RecordException(L, UpvalueName(L), CallKind::Function);
  }
  if (n < 0) RaisePending(L);
  return n;
}

// The class's __call when it has one constructor: the arguments follow the class table.
template <class F>
int ConstructTrampoline(lua_State* L) {
  int n;
  try {
    CheckArgumentCount(L, Traits<F>::kArity + 1);
    using T = Traits<F>;
    if constexpr (kStateless<F>) {
      F f{};
      n = Invoker<typename T::Ret, typename T::Args>::Call(L, f, 2);
    } else {
      n = Invoker<typename T::Ret, typename T::Args>::Call(L, Held<F>(L), 2);
    }
  } catch (...) {
    n = RecordException(L, UpvalueName(L), CallKind::Constructor);
  }
  if (n < 0) RaisePending(L);
  return n;
}

// checkCount is off for metamethods, which Lua calls with extra operands (__len and
// __unm get the object twice).
template <class F, bool checkAlive, bool checkCount = true>
int MethodTrampoline(lua_State* L) {
  int n;
  try {
    if constexpr (checkCount) CheckArgumentCount(L, LuaArity<F>());
    if constexpr (kStateless<F>) {
      F f{};
      n = CallMethod<F, checkAlive>(L, f);
    } else {
      n = CallMethod<F, checkAlive>(L, Held<F>(L));
    }
  } catch (...) {
    n = RecordException(L, UpvalueName(L), CallKind::Method);
  }
  if (n < 0) RaisePending(L);
  return n;
}

// Pushes f as a closure of a binding: upvalue 1 its callable (nil when it has no state),
// upvalue 2 the name argument errors give.
template <class F>
void PushFunctionClosure(lua_State* L, const char* name, F f) {
  using D = std::decay_t<F>;
  PushCallable<true>(L, D(std::move(f)));
  lua_pushstring(L, name);
  lua_pushcclosure(L, &FreeTrampoline<D>, 2);
}

// Records the name of a light C function of a binding; false when the function is bound
// under another name already, and so needs the closure that carries its own.
bool NameLightFunction(lua_State* L, lua_CFunction f, const char* name);

// Pushes f as a Lua function of a binding, kept as long as the environment; name appears
// in argument errors. A callable without state becomes a light C function: Lua calls those
// a little faster than closures, and its name is looked up only on the way to an error.
template <class F>
void PushFunction(lua_State* L, const char* name, F f) {
  using D = std::decay_t<F>;
  if constexpr (kStateless<D>) {
    if (NameLightFunction(L, &FreeTrampoline<D>, name)) {
      lua_pushcfunction(L, &FreeTrampoline<D>);
      return;
    }
  }
  PushFunctionClosure(L, name, D(std::move(f)));
}
// The same for a function made for one value (a host callback handed to a script): the
// callable goes when scripts drop the function.
template <class F>
void PushFunctionValue(lua_State* L, const char* name, F f) {
  using D = std::decay_t<F>;
  PushCallable<false>(L, D(std::move(f)));
  lua_pushstring(L, name);
  lua_pushcclosure(L, &FreeTrampoline<D>, 2);
}

}  // namespace eh::script::detail
