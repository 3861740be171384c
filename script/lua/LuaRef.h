// Host-held references to Lua values, as registry references.
//
// LuaRef is move-only and unrefs its value when destroyed. It keeps its environment's
// handle (never freed) and the epoch it was made in: once the environment is disposed
// every reference is inert (it holds nothing, releasing it does nothing, calling through
// it throws LuaError). LuaFunction calls a
// function; LuaTable reads and writes fields and calls the table's own functions as
// methods, the way the host drives the interfaces scripts implement:
//
//   LuaTable mainValue = env.GetGlobal<LuaTable>("MainValue");
//   mainValue.CallMethod("Update", 0.016f);     // MainValue.Update(MainValue, 0.016)
//
// Every call into Lua goes through lua_pcall with a message handler; a Lua error comes
// back as LuaError with the message and the traceback. A call with arguments of fixed
// types allocates nothing on the way in (the handler is a light C function).
//
// Thread: frame loop only (checked in every build: a call from another thread throws
// LuaError), including destruction: a reference released on another thread leaves its
// value in the state, untouched, until the environment closes, and logs an error.
#pragma once

#include <lua.hpp>

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "script/lua/LuaError.h"
#include "script/lua/Stack.h"
#include "script/lua/detail/Core.h"

namespace eh::script {

class LuaRef {
 public:
  LuaRef() = default;
  // References the value at idx of L (the stack is unchanged). nil gives an empty ref.
  static LuaRef FromStack(lua_State* L, int idx);
  // The same for a value known not to be nil, from code that runs in the state (a bound
  // function's argument).
  static LuaRef FromStackValue(lua_State* L, int idx);
  LuaRef(LuaRef&& o) noexcept
      : handle_(std::exchange(o.handle_, nullptr)),
        epoch_(o.epoch_),
        ref_(std::exchange(o.ref_, LUA_NOREF)) {}
  LuaRef& operator=(LuaRef&& o) noexcept;
  LuaRef(const LuaRef&) = delete;
  LuaRef& operator=(const LuaRef&) = delete;
  ~LuaRef() { Reset(); }

  // Holds a value and its environment is still alive.
  bool IsValid() const { return Live() && ref_ != LUA_NOREF && ref_ != LUA_REFNIL; }
  explicit operator bool() const { return IsValid(); }
  // LUA_TNIL when empty or inert.
  int Type() const;
  // Pushes the value, or nil when empty or inert. L must belong to the same environment.
  void Push(lua_State* L) const;
  // Releases the value now.
  void Reset() noexcept;
  // The environment's main state, or null once it is disposed (or for an empty
  // reference). Throws LuaError off the frame loop: the caller is about to use the state.
  lua_State* State() const {
    if (!Live()) return nullptr;
    CheckOwner();
    return handle_->L.load(std::memory_order_relaxed);
  }
  // A second reference to the same value.
  LuaRef Clone() const;
  bool SameEnv(lua_State* L) const { return Live() && detail::CoreOf(L)->handle == handle_; }

 protected:
  LuaRef(detail::CoreHandle* h, int ref)
      : handle_(h), epoch_(h->epoch.load(std::memory_order_relaxed)), ref_(ref) {}
  // The environment it was made in is still open.
  bool Live() const noexcept {
    return handle_ && handle_->epoch.load(std::memory_order_acquire) == epoch_;
  }
  bool OnOwner() const noexcept {
    return handle_->owner.load(std::memory_order_relaxed) == detail::ThreadToken();
  }
  void CheckOwner() const {
    if (!OnOwner()) [[unlikely]]
      detail::ThrowWrongThread();
  }
  // The state to call through; throws LuaError when the caller is not on the frame loop,
  // the environment is gone or the reference is empty. Inline: it sits on every
  // host-to-script call, so all of it is one chain of compares.
  lua_State* CheckedState() const {
    if (!handle_ || !OnOwner() || handle_->epoch.load(std::memory_order_acquire) != epoch_ ||
        ref_ == LUA_NOREF || ref_ == LUA_REFNIL) [[unlikely]]
      ThrowUnusable();
    return handle_->L.load(std::memory_order_relaxed);
  }
  [[noreturn]] void ThrowUnusable() const;
  static void ReportForeignRelease() noexcept;

  detail::CoreHandle* handle_ = nullptr;
  uint64_t epoch_ = 0;
  int ref_ = LUA_NOREF;
};

// Pushes the traceback of an error about to reach the host uncaught, as
// luaL_traceback(L, of, nullptr, level) makes it. When a host function passed the error on
// from a script callback that failed inside it (a slider's callback failing while a script
// sets its value), the callback's frames go in front: one trace from the line that raised
// it to the outermost frame. Every uncaught error's traceback is made here.
void PushErrorTraceback(lua_State* L, lua_State* of, std::string_view error, int level);

namespace detail {

// Keeps the error message as the error value and puts the traceback aside in the EnvCore.
int MessageHandler(lua_State* L);
// Pushes the message handler: a light C function, so no allocation and no lookup.
inline void PushMessageHandler(lua_State* L) {
  lua_pushcfunction(L, &MessageHandler);
}
// Turns the failed call's error (top of the stack, the message handler below it) into
// LuaError; both are popped.
[[noreturn]] void ThrowCallError(lua_State* L);
[[noreturn]] void ThrowDisposed();

// Reads results from the stack after a call; throws ConversionError naming the result.
template <class R>
R GetResult(lua_State* L, int idx) {
  try {
    return detail::GetArg<R>(L, idx);
  } catch (const ConversionError& e) {
    throw ConversionError(1, "bad result from script function (" + e.Detail() + ")");
  }
}

// Calls the value below the nargs arguments on top, the message handler right below it,
// and converts the first result to R. Handler, function and arguments are gone afterwards.
// The handler is addressed relative to the top, so the way in reads no stack base.
template <class R>
R FinishCall(lua_State* L, int nargs) {
  constexpr int nres = std::is_void_v<R> ? 0 : 1;
  // What the script makes during the call belongs to its environment.
  const EnvCore* core = CoreOf(L);
  engine::CreatorScope creator(core ? core->creatorTag : engine::CurrentCreator());
  if (lua_pcall(L, nargs, nres, -(nargs + 2)) != LUA_OK) [[unlikely]]
    ThrowCallError(L);
  if constexpr (std::is_void_v<R>) {
    lua_pop(L, 1);  // the handler
  } else {
    StackRestore restore{L, lua_gettop(L) - 2};  // below the handler and the result
    return GetResult<R>(L, -1);
  }
}

// Types whose Push never throws a C++ exception (it may only raise a Lua memory error), so
// pushing them needs no cleanup path.
template <class T>
inline constexpr bool kPlainPush =
    std::is_arithmetic_v<T> || std::is_enum_v<T> || std::is_same_v<T, std::nullptr_t> ||
    std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view> ||
    std::is_same_v<T, const char*> || std::is_same_v<T, char*> || std::is_array_v<T> ||
    std::is_same_v<T, Bytes> || std::is_base_of_v<LuaRef, T>;

// Pushes the arguments of a call. If a conversion throws, the stack goes back to where it
// was before the `pending` values already pushed for this call (message handler, function).
template <class... A>
void PushArgs(lua_State* L, int pending, A&&... args) {
  if constexpr ((kPlainPush<std::remove_cvref_t<A>> && ...)) {
    (void)pending;
    (PushValue(L, std::forward<A>(args)), ...);
  } else {
    int base = lua_gettop(L) - pending;
    try {
      (PushValue(L, std::forward<A>(args)), ...);
    } catch (...) {
      lua_settop(L, base);
      throw;
    }
  }
}

}  // namespace detail

class LuaFunction : public LuaRef {
 public:
  LuaFunction() = default;
  explicit LuaFunction(LuaRef r) : LuaRef(std::move(r)) {}
  static LuaFunction FromStack(lua_State* L, int idx) {
    return LuaFunction(LuaRef::FromStack(L, idx));
  }

  // Calls the function with the arguments converted; R is its first result converted
  // (void ignores results). Throws LuaError for a Lua error or a disposed environment,
  // ConversionError for a result of the wrong kind.
  template <class R = void, class... A>
  R Call(A&&... args) const {
    lua_State* L = CheckedState();
    detail::PushMessageHandler(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref_);
    detail::PushArgs(L, 2, std::forward<A>(args)...);
    return detail::FinishCall<R>(L, static_cast<int>(sizeof...(A)));
  }
};

class LuaTable : public LuaRef {
 public:
  LuaTable() = default;
  explicit LuaTable(LuaRef r) : LuaRef(std::move(r)) {}
  static LuaTable FromStack(lua_State* L, int idx) { return LuaTable(LuaRef::FromStack(L, idx)); }

  // t[key], metamethods included; T as for any conversion (std::optional<T> for nil).
  template <class T>
  T Get(std::string_view key) const {
    lua_State* L = CheckedState();
    int base = lua_gettop(L);
    PushField(L, key);  // +1 (protected: __index may run script code)
    detail::StackRestore restore{L, base};
    return detail::GetArg<T>(L, -1);
  }
  // t[key] = value, metamethods included.
  template <class T>
  void Set(std::string_view key, T&& value) const {
    lua_State* L = CheckedState();
    detail::PushMessageHandler(L);
    lua_pushcfunction(L, &SetFieldThunk);
    Push(L);
    lua_pushlstring(L, key.data(), key.size());
    detail::PushArgs(L, 4, std::forward<T>(value));
    detail::FinishCall<void>(L, 3);
  }
  // Whether t[name] is a function (or callable).
  bool HasFunction(std::string_view name) const;

  // t.name(t, args...). A missing function is a LuaError "method 'name' is not a
  // function (got nil)", raised when the call is made.
  template <class R = void, class... A>
  R CallMethod(std::string_view name, A&&... args) const {
    lua_State* L = CheckedState();
    detail::PushMessageHandler(L);  // +1
    // A plain table (no metatable) holding a function: a raw lookup cannot raise, so the
    // method is called directly. The frame loop calls MainValue this way every frame.
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref_);  // +1 self
    bool plain = lua_type(L, -1) == LUA_TTABLE;
    if (plain && lua_getmetatable(L, -1)) {  // +1 when it has one
      lua_pop(L, 1);
      plain = false;
    }
    if (plain) {
      lua_pushlstring(L, name.data(), name.size());  // +1
      if (lua_rawget(L, -2) == LUA_TFUNCTION) {      // key -> fn
        lua_insert(L, -2);                           // handler, fn, self
        detail::PushArgs(L, 3, std::forward<A>(args)...);
        return detail::FinishCall<R>(L, 1 + static_cast<int>(sizeof...(A)));
      }
      lua_pop(L, 1);  // not a function: the general path raises the error
    }
    lua_pop(L, 1);  // self
    lua_pushcfunction(L, &CallMethodThunk);
    Push(L);
    lua_pushlstring(L, name.data(), name.size());
    detail::PushArgs(L, 4, std::forward<A>(args)...);
    return detail::FinishCall<R>(L, 2 + static_cast<int>(sizeof...(A)));
  }

 private:
  void PushField(lua_State* L, std::string_view key) const;
  static int SetFieldThunk(lua_State* L);
  static int CallMethodThunk(lua_State* L);
};

template <>
struct Stack<LuaRef> {
  static void Push(lua_State* L, const LuaRef& r) { r.Push(L); }
  static LuaRef Get(lua_State* L, int idx) { return LuaRef::FromStack(L, idx); }
  static bool Accepts(lua_State*, int, bool) noexcept { return true; }
};
template <>
struct Stack<LuaTable> {
  static void Push(lua_State* L, const LuaTable& r) { r.Push(L); }
  static LuaTable Get(lua_State* L, int idx) {
    if (!lua_isnoneornil(L, idx) && lua_type(L, idx) != LUA_TTABLE)
      detail::ThrowExpected(L, idx, "table");
    return LuaTable::FromStack(L, idx);
  }
  static bool Accepts(lua_State* L, int idx, bool) noexcept {
    return lua_type(L, idx) <= LUA_TNIL || lua_istable(L, idx);
  }
};
template <>
struct Stack<LuaFunction> {
  static void Push(lua_State* L, const LuaFunction& r) { r.Push(L); }
  static LuaFunction Get(lua_State* L, int idx) {
    if (!lua_isnoneornil(L, idx) && lua_type(L, idx) != LUA_TFUNCTION)
      detail::ThrowExpected(L, idx, "function");
    return LuaFunction::FromStack(L, idx);
  }
  static bool Accepts(lua_State* L, int idx, bool) noexcept {
    return lua_type(L, idx) <= LUA_TNIL || lua_isfunction(L, idx);
  }
};

}  // namespace eh::script
