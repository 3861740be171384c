// Internals shared by the environment, its references and the binding templates.
// Not for use outside script/lua.
//
// Thread: frame loop only (the thread that created the environment); every way into an
// environment checks it, in every build (CheckThread).
#pragma once

#include <pthread.h>
#include <lua.hpp>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <typeindex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/Creator.h"
#include "script/lua/ModuleLookup.h"

namespace eh::script {
class LuaEnv;
}

namespace eh::script::detail {

// Sets the stack back to `top` when it goes, however the scope is left (a conversion
// that throws included).
struct StackRestore {
  lua_State* L;
  int top;
  ~StackRestore() { lua_settop(L, top); }
};

// Identity of a host type, one per C++ type for the whole process; immutable once made.
// What a type looks like to scripts (name, members, bases) is per environment: ClassEnv.
struct ClassInfo {
  std::type_index type;
  const char* cppName;
  // Null when the type has no IsAlive(); else answers whether the object is still usable.
  bool (*isAlive)(const void* self);
};

template <class T>
bool CallIsAlive(const void* self) {
  return static_cast<const T*>(self)->IsAlive();
}

template <class T>
const ClassInfo& ClassOf() {
  static const ClassInfo info{std::type_index(typeid(T)), typeid(T).name(), [] {
                                if constexpr (requires(const T& t) { bool(t.IsAlive()); })
                                  return &CallIsAlive<T>;
                                else
                                  return static_cast<bool (*)(const void*)>(nullptr);
                              }()};
  return info;
}

// Converts a pointer to the derived type into a pointer to one of its bases.
struct BaseLink {
  const ClassInfo* base;
  void* (*up)(void*);
};

// Memory for the host data behind an environment's bindings (stored callables, property
// accessors, overload sets), kept until the environment is disposed and reached from Lua
// as light userdata. A light userdata a script hands back can be any address it got hold
// of, so the data is only used when Holds() places it inside this memory, and its own
// header names the expected type: a compare in C++ where a full userdata needs Lua to tell
// its size first. Thread: frame loop only.
class HostArena {
 public:
  HostArena() = default;
  ~HostArena() { Clear(); }
  HostArena(const HostArena&) = delete;
  HostArena& operator=(const HostArena&) = delete;

  // Constructs a T inside the arena; Clear destroys it.
  template <class T, class... A>
  T* Make(A&&... args) {
    static_assert(alignof(T) <= kAlign);
    owned_.reserve(owned_.size() + 1);  // so that recording it below cannot fail
    T* t = new (Allocate(sizeof(T))) T(std::forward<A>(args)...);
    if constexpr (!std::is_trivially_destructible_v<T>)
      owned_.push_back({t, [](void* p) { static_cast<T*>(p)->~T(); }});
    return t;
  }
  // Whether the n bytes at p lie inside memory handed out here.
  bool Holds(const void* p, size_t n) const noexcept {
    const auto a = reinterpret_cast<uintptr_t>(p);
    for (auto c = chunks_.rbegin(); c != chunks_.rend(); ++c) {  // the newest is the largest
      const uintptr_t off = a - reinterpret_cast<uintptr_t>(c->mem.get());
      if (off < c->used) return n <= c->used - off;
    }
    return false;
  }
  // Destroys everything made here, newest first, and frees the memory.
  void Clear() noexcept {
    for (auto o = owned_.rbegin(); o != owned_.rend(); ++o) o->destroy(o->p);
    owned_.clear();
    chunks_.clear();
  }

 private:
  static constexpr size_t kAlign = __STDCPP_DEFAULT_NEW_ALIGNMENT__;
  void* Allocate(size_t n) {
    n = (n + kAlign - 1) & ~(kAlign - 1);
    if (chunks_.empty() || chunks_.back().size - chunks_.back().used < n) {
      const size_t last = chunks_.empty() ? 0 : chunks_.back().size;
      const size_t size = std::max({n, last * 2, size_t{16384}});
      // operator new[] aligns to the fundamental alignment, all Make ever needs.
      chunks_.push_back({std::unique_ptr<unsigned char[]>(new unsigned char[size]), size, 0});
    }
    Chunk& c = chunks_.back();
    void* p = c.mem.get() + c.used;
    c.used += n;
    return p;
  }
  struct Chunk {
    std::unique_ptr<unsigned char[]> mem;
    size_t size;
    size_t used;
  };
  struct Owned {
    void* p;
    void (*destroy)(void*);
  };
  std::vector<Chunk> chunks_;
  std::vector<Owned> owned_;
};

struct ClassEnv {
  std::string name;         // script name, "network.ProtobufSocket"
  int metaRef = LUA_NOREF;  // instance metatable
  int membersRef = LUA_NOREF;
  // The class table scripts see stays empty, so that every assignment to it reaches its
  // __newindex; its __index is the table of static methods and constants, whose own
  // __index runs the static properties.
  int classRef = LUA_NOREF;
  int methodsRef = LUA_NOREF;  // static methods and constants
  int staticsRef = LUA_NOREF;  // static properties (accessors)
  int ctorSetRef = LUA_NOREF;  // the constructors' overload set, once there is one
  int ctorFnsRef = LUA_NOREF;  // and their functions, in the order they were added
  bool accessorIndex = false;  // __index is the C function (the class has properties)
  std::vector<BaseLink> bases;
};

// What a reference (LuaRef) keeps of its environment. Handles are never freed, so a
// reference that outlives its environment, on any thread, can still look here and find
// it gone, and copying or dropping references counts nothing. An environment takes a
// handle when it opens and gives it back once closed; `epoch` moves on when it is
// disposed, and every reference made under an earlier epoch is inert. Any thread may
// read it; the frame loop that owns it writes it.
struct CoreHandle {
  std::atomic<uint64_t> epoch{0};
  std::atomic<const void*> owner{nullptr};  // ThreadToken() of the frame loop
  std::atomic<lua_State*> L{nullptr};
};
CoreHandle* TakeCoreHandle(lua_State* L, const void* owner);
void GiveBackCoreHandle(CoreHandle* h) noexcept;

// The per-environment state behind a lua_State, owned by its LuaEnv. References reach it
// through the handle, only while its epoch is theirs.
struct EnvCore {
  lua_State* L = nullptr;
  bool alive = false;
  const void* owner = nullptr;  // ThreadToken() of the frame loop
  LuaEnv* env = nullptr;
  CoreHandle* handle = nullptr;  // from opening until the state is closed
  // What the environment's code makes carries this tag (engine/Creator.h), unique in the
  // process, so that disposing the environment can destroy it.
  engine::CreatorTag creatorTag = 0;

  // A C++ error caught in a C function, waiting to be raised as a Lua error once the
  // catching frame has unwound. Kept here, outside that frame, so raising it leaves no
  // destructor behind.
  std::string pendingError;
  // Whether the pending error gets the caller's position (luaL_where level 1) when it is
  // raised, as Lua's own error() does. Errors that came out of script code already carry
  // theirs.
  bool pendingWhere = false;
  // The traceback of a script error the pending error passes on (a callback that failed
  // inside the host function): its frames above the host function would be gone by the
  // time the error reaches the host.
  std::string pendingTraceback;
  // The last such error raised, its message and those frames, until the traceback of an
  // error reaching the host is made (PushErrorTraceback): then, when it is this error, the
  // frames go in front of the outer ones.
  std::string carriedMessage;
  std::string carriedTraceback;
  std::string joinedTraceback;  // the joined text, kept here while it is pushed
  // Filled by the message handler of the last failed protected call.
  std::string lastTraceback;
  // The routine coroutine running now, if any (the innermost one when routines nest).
  // Its resume gives the next one the C-call count, so nested routines meet Lua's own
  // "C stack overflow" limit as nested callbacks do.
  lua_State* runningRoutine = nullptr;

  std::vector<std::function<ModuleLookup(const std::string&)>> loaders;
  HostArena arena;  // cleared once the state is closed
  std::unordered_map<const ClassInfo*, ClassEnv> classes;
  std::unordered_map<std::type_index, const ClassInfo*> byType;
  int cacheRef = LUA_NOREF;  // weak-valued table: object address -> its userdata
  // Userdata of objects a bound constructor made, not yet in the identity cache: a
  // weak-valued sequence 1..freshCount. Appending there costs an array store where the
  // cache costs a hash insert (and the rehashes of a table whose keys keep changing);
  // nothing can look such an object up before an identity lookup misses, and every miss
  // moves them into the cache first (PushObject), as does a full list.
  int freshRef = LUA_NOREF;
  int freshCount = 0;
  int freshLimit = 256;  // compacted when full, doubled when still half full after that
  // The class pushed last and its instance metatable, so that pushing objects of one
  // class in a row skips the class map.
  const ClassInfo* lastPushed = nullptr;
  int lastPushedMeta = LUA_NOREF;
  // Registry slots of host references (LuaRef), recycled here: taking one and giving it
  // back are one raw store each, where luaL_ref and luaL_unref walk the registry's free
  // list with several table operations. A slot given back holds false, never nil, so
  // luaL_ref (kept for the binding's own tables) cannot hand it out a second time.
  std::vector<int> freeRefs;
  size_t refSlots = 0;  // slots taken from luaL_ref; freeRefs has room for all of them
  // Names of the bindings' light C functions (functions without state), for errors.
  std::unordered_map<lua_CFunction, std::string> lightNames;
  std::unordered_set<std::string> lazyBound;         // lazy registrations already run here
  std::unordered_set<std::type_index> unboundTypes;  // dynamic types known to have no class
};

// The error value os.exit raises under an engine (a light userdata of this address): it
// unwinds the script and turns into ScriptExit on the host side.
inline char exitSentinel = 0;
inline void* ExitSentinel() noexcept {
  return &exitSentinel;
}

// Every state (and coroutine) of an environment carries its EnvCore in the extra space.
inline EnvCore* CoreOf(lua_State* L) {
  return *static_cast<EnvCore**>(lua_getextraspace(L));
}

// A fresh registry slot for the value on top (popped); out of line, as it grows the list.
int NewRefSlot(lua_State* L, EnvCore& c);
// Pops the value on top into a registry slot of its own and answers the slot.
inline int TakeRefSlot(lua_State* L, EnvCore& c) {
  if (c.freeRefs.empty()) [[unlikely]]
    return NewRefSlot(L, c);
  const int r = c.freeRefs.back();
  c.freeRefs.pop_back();
  lua_rawseti(L, LUA_REGISTRYINDEX, r);  // the slot exists already: no allocation, no error
  return r;
}
// Gives a slot of TakeRefSlot back. Cannot fail: the list has room for every slot.
inline void ReleaseRefSlot(lua_State* L, EnvCore& c, int r) noexcept {
  lua_pushboolean(L, 0);
  lua_rawseti(L, LUA_REGISTRYINDEX, r);
  c.freeRefs.push_back(r);
}

// A value unique to each running thread. Where the compiler can read the thread pointer
// this is one register read; elsewhere it is the thread's id through the C library.
#if defined(__has_builtin) && (defined(__x86_64__) || defined(__aarch64__))
#if __has_builtin(__builtin_thread_pointer)
#define EH_LUA_THREAD_POINTER 1
#endif
#endif
inline const void* ThreadToken() {
#ifdef EH_LUA_THREAD_POINTER
  return __builtin_thread_pointer();
#else
  static_assert(sizeof(pthread_t) <= sizeof(void*));
  return reinterpret_cast<const void*>(pthread_self());
#endif
}

// `owner` is set before the environment is shared and never changes, so any thread may
// read it.
inline bool OnOwnerThread(const EnvCore& c) {
  return c.owner == ThreadToken();
}

// Raises LuaError: the environment was touched from a thread other than its frame loop.
// Out of line and cold, so the check at each entry stays one compare.
[[noreturn]] void ThrowWrongThread();

// Script code runs on the frame loop only. Another thread inside the state at the same
// time would corrupt it silently, so the check holds in release builds too; it runs
// before anything of the state is read.
inline void CheckThread(const EnvCore& c) {
  if (!OnOwnerThread(c)) [[unlikely]]
    ThrowWrongThread();
}

}  // namespace eh::script::detail

#ifndef NDEBUG
namespace eh::script::detail {
// Debug builds: asserts that a block leaves the Lua stack changed by exactly `delta`.
class StackCheck {
 public:
  StackCheck(lua_State* L, int delta) : L_(L), expect_(lua_gettop(L) + delta) {}
  ~StackCheck() { assert(lua_gettop(L_) == expect_ && "Lua stack unbalanced"); }
  StackCheck(const StackCheck&) = delete;
  StackCheck& operator=(const StackCheck&) = delete;

 private:
  lua_State* L_;
  int expect_;
};
}  // namespace eh::script::detail
#define EH_LUA_STACK_CHECK(L, delta) ::eh::script::detail::StackCheck ehStackCheck_((L), (delta))
#else
#define EH_LUA_STACK_CHECK(L, delta) ((void)0)
#endif
