#include "script/lua/LuaRef.h"

#include <algorithm>
#include <mutex>
#include <string_view>
#include <vector>

#include "script/lua/Callback.h"
#include "script/lua/Debugger.h"
#include "script/lua/HostHooks.h"
#include "script/lua/LuaEnv.h"

namespace eh::script {

using detail::CoreOf;

LuaRef LuaRef::FromStack(lua_State* L, int idx) {
  detail::EnvCore* core = CoreOf(L);
  if (lua_isnoneornil(L, idx) || !core || !core->alive) return {};
  return FromStackValue(L, idx);
}

LuaRef LuaRef::FromStackValue(lua_State* L, int idx) {
  detail::EnvCore* core = CoreOf(L);
  if (!core->alive) return {};  // closing: finalisers run script code
  lua_pushvalue(L, idx);
  int ref = detail::TakeRefSlot(L, *core);
  return LuaRef(core->handle, ref);
}

LuaRef& LuaRef::operator=(LuaRef&& o) noexcept {
  if (this != &o) {
    Reset();
    handle_ = std::exchange(o.handle_, nullptr);
    epoch_ = o.epoch_;
    ref_ = std::exchange(o.ref_, LUA_NOREF);
  }
  return *this;
}

void LuaRef::Reset() noexcept {
  // Only the frame loop disposes its environment, so on it Live() cannot change under us.
  if (ref_ != LUA_NOREF && ref_ != LUA_REFNIL && Live()) {
    if (!OnOwner()) [[unlikely]] {
      ReportForeignRelease();
    } else {
      lua_State* L = handle_->L.load(std::memory_order_relaxed);
      detail::ReleaseRefSlot(L, *CoreOf(L), ref_);
    }
  }
  ref_ = LUA_NOREF;
  handle_ = nullptr;
}

// A release cannot throw (destructors call it), and unref'ing from this thread could race
// the frame loop inside the state: the slot is left as it is, freed when the state closes.
void LuaRef::ReportForeignRelease() noexcept {
  HostLog(HostLogLevel::Error,
          "script reference released on a thread other than the frame loop; its value stays "
          "referenced until the environment closes");
}

int LuaRef::Type() const {
  if (!IsValid()) return LUA_TNIL;
  CheckOwner();
  lua_State* L = handle_->L.load(std::memory_order_relaxed);
  int t = lua_rawgeti(L, LUA_REGISTRYINDEX, ref_);
  lua_pop(L, 1);
  return t;
}

void LuaRef::Push(lua_State* L) const {
  if (IsValid())
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref_);
  else
    lua_pushnil(L);
}

LuaRef LuaRef::Clone() const {
  if (!IsValid()) return {};
  CheckOwner();
  lua_State* L = handle_->L.load(std::memory_order_relaxed);
  lua_rawgeti(L, LUA_REGISTRYINDEX, ref_);
  int ref = detail::TakeRefSlot(L, *CoreOf(L));
  return LuaRef(handle_, ref);
}

void LuaRef::ThrowUnusable() const {
  if (!Live()) detail::ThrowDisposed();
  CheckOwner();
  throw LuaError("use of an empty script reference");
}

namespace {

// The frame lines of a traceback ("stack traceback:\n\t<frame>\n\t<frame>...").
std::vector<std::string_view> Frames(std::string_view tb) {
  constexpr std::string_view kHead = "stack traceback:";
  if (tb.starts_with(kHead)) tb.remove_prefix(kHead.size());
  std::vector<std::string_view> frames;
  for (size_t at = 0; at < tb.size();) {
    size_t start = tb.find("\n\t", at);
    if (start == std::string_view::npos) break;
    start += 2;
    const size_t end = std::min(tb.find("\n\t", start), tb.size());
    frames.push_back(tb.substr(start, end - start));
    at = end;
  }
  return frames;
}

// inner's frames above the first frame it shares with outer (the host function the error
// passed through, when both are of one thread), then outer's.
std::string JoinTracebacks(std::string_view inner, std::string_view outer) {
  const std::vector<std::string_view> in = Frames(inner), out = Frames(outer);
  size_t keep = in.size();
  if (!out.empty())
    if (auto it = std::find(in.begin(), in.end(), out.front()); it != in.end())
      keep = static_cast<size_t>(it - in.begin());
  std::string joined = "stack traceback:";
  for (size_t i = 0; i < keep; ++i) (joined += "\n\t") += in[i];
  for (std::string_view f : out) (joined += "\n\t") += f;
  return joined;
}

}  // namespace

void PushErrorTraceback(lua_State* L, lua_State* of, std::string_view error, int level) {
  luaL_traceback(L, of, nullptr, level);  // +1
  detail::EnvCore* core = CoreOf(L);
  if (!core || core->carriedTraceback.empty()) return;
  bool joined = false;
  try {
    if (core->carriedMessage == error) {
      size_t n = 0;
      const char* outer = lua_tolstring(L, -1, &n);
      core->joinedTraceback = JoinTracebacks(core->carriedTraceback, std::string_view(outer, n));
      joined = true;
    }
  } catch (...) {
  }
  core->carriedTraceback.clear();
  core->carriedMessage.clear();
  if (!joined) return;
  lua_pop(L, 1);
  lua_pushlstring(L, core->joinedTraceback.data(), core->joinedTraceback.size());  // +1
  core->joinedTraceback.clear();
}

namespace detail {

namespace {
void ReportUncaught(lua_State* L, const char* msg) {
  try {
    ScriptDebugger::Instance().OnError(L, false, msg);
  } catch (...) {
  }
}
}  // namespace

// The host gets message and traceback apart, without parsing one out of the other. Runs
// only on errors, so a call that succeeds pays just for pushing it.
int MessageHandler(lua_State* L) {
  if (lua_touserdata(L, 1) == ExitSentinel()) return 1;  // os.exit: no message to make
  const char* msg;
  int t = lua_type(L, 1);
  if (t == LUA_TSTRING || t == LUA_TNUMBER)
    msg = lua_tostring(L, 1);
  else if (luaL_callmeta(L, 1, "__tostring") && lua_type(L, -1) == LUA_TSTRING)
    msg = lua_tostring(L, -1);
  else
    msg = lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
  // No script caught it: an attached debugger stops here, with the stack still whole.
  ReportUncaught(L, msg);
  PushErrorTraceback(L, L, msg, 1);  // +1
  EnvCore* core = CoreOf(L);
  if (core) {
    try {
      size_t n = 0;
      const char* tb = lua_tolstring(L, -1, &n);
      core->lastTraceback.assign(tb, n);
    } catch (...) {
    }
  }
  lua_pop(L, 1);
  lua_pushstring(L, msg);
  return 1;
}

void ThrowCallError(lua_State* L) {
  if (lua_touserdata(L, -1) == ExitSentinel()) {
    lua_pop(L, 2);
    throw ScriptExit();
  }
  EnvCore* core = CoreOf(L);
  size_t n = 0;
  const char* s = lua_tolstring(L, -1, &n);
  std::string msg = s ? std::string(s, n) : std::string("(error object is not a string)");
  std::string tb;
  if (core) tb.swap(core->lastTraceback);
  lua_pop(L, 2);  // the error and the handler
  throw LuaError(std::move(msg), std::move(tb));
}

constinit thread_local void* tlHolderPlace = nullptr;

namespace {
// Handles given back, for later environments. Never destroyed: references kept in static
// objects may look at their handles while the process exits.
struct HandlePool {
  std::mutex mu;
  std::vector<CoreHandle*> free;
};
HandlePool& Handles() {
  static auto* pool = new HandlePool;
  return *pool;
}
}  // namespace

CoreHandle* TakeCoreHandle(lua_State* L, const void* owner) {
  CoreHandle* h = nullptr;
  {
    HandlePool& pool = Handles();
    std::lock_guard lock(pool.mu);
    if (!pool.free.empty()) {
      h = pool.free.back();
      pool.free.pop_back();
    }
  }
  if (!h) h = new CoreHandle;
  h->owner.store(owner, std::memory_order_relaxed);
  h->L.store(L, std::memory_order_relaxed);
  return h;
}

void GiveBackCoreHandle(CoreHandle* h) noexcept {
  h->epoch.fetch_add(1, std::memory_order_release);
  h->L.store(nullptr, std::memory_order_relaxed);
  h->owner.store(nullptr, std::memory_order_relaxed);
  HandlePool& pool = Handles();
  std::lock_guard lock(pool.mu);
  try {
    pool.free.push_back(h);
  } catch (...) {
    // Out of memory: this one is simply not reused.
  }
}

namespace {
// Spare callback cells of this thread, freed when it ends (after that, blocks go straight
// back to the allocator).
struct SpareCells {
  static constexpr int kMax = 4;
  void* blocks[kMax];
  int count = 0;
  ~SpareCells() {
    while (count > 0) ::operator delete(blocks[--count]);
    count = -1;
  }
};
thread_local SpareCells tlSpareCells;
}  // namespace

void* CallbackCell::operator new(std::size_t n) {
  SpareCells& s = tlSpareCells;
  if (n == sizeof(CallbackCell) && s.count > 0) return s.blocks[--s.count];
  return ::operator new(n);
}

void CallbackCell::operator delete(void* p) noexcept {
  SpareCells& s = tlSpareCells;
  if (s.count >= 0 && s.count < SpareCells::kMax)
    s.blocks[s.count++] = p;
  else
    ::operator delete(p);
}

int NewRefSlot(lua_State* L, EnvCore& c) {
  if (c.freeRefs.capacity() <= c.refSlots) {
    try {
      c.freeRefs.reserve(c.refSlots < 16 ? 32 : c.refSlots * 2);
    } catch (...) {
      lua_pop(L, 1);
      throw;
    }
  }
  const int r = luaL_ref(L, LUA_REGISTRYINDEX);
  ++c.refSlots;
  return r;
}

void ThrowDisposed() {
  throw DisposedCallError();
}

void ThrowWrongThread() {
  throw LuaError(
      "script environment used from a thread other than its frame loop (the thread that "
      "created it); queue the work for the frame loop instead");
}

bool IsCallable(lua_State* L, int idx) noexcept {
  if (lua_type(L, idx) == LUA_TFUNCTION) return true;
  if (luaL_getmetafield(L, idx, "__call") == LUA_TNIL) return false;
  lua_pop(L, 1);
  return true;
}

}  // namespace detail

namespace {

int GetFieldThunk(lua_State* L) {  // (t, key) -> t[key]
  lua_gettable(L, 1);
  return 1;
}

}  // namespace

int LuaTable::SetFieldThunk(lua_State* L) {  // (t, key, value)
  lua_settable(L, 1);
  return 0;
}

// (t, name, args...) -> t.name(t, args...); called protected.
int LuaTable::CallMethodThunk(lua_State* L) {
  int n = lua_gettop(L);
  lua_pushvalue(L, 2);
  lua_gettable(L, 1);
  if (!detail::IsCallable(L, -1))
    return luaL_error(L, "method '%s' is not a function (got %s)", lua_tostring(L, 2),
                      luaL_typename(L, -1));
  lua_replace(L, 2);  // t, fn, args
  lua_pushvalue(L, 1);
  lua_pushvalue(L, 2);
  lua_replace(L, 1);
  lua_replace(L, 2);  // fn, t, args
  lua_call(L, n - 1, LUA_MULTRET);
  return lua_gettop(L);
}

void LuaTable::PushField(lua_State* L, std::string_view key) const {
  int base = lua_gettop(L);
  detail::PushMessageHandler(L);
  lua_pushcfunction(L, &GetFieldThunk);
  Push(L);
  lua_pushlstring(L, key.data(), key.size());
  if (lua_pcall(L, 2, 1, base + 1) != LUA_OK) detail::ThrowCallError(L);
  lua_remove(L, base + 1);
}

bool LuaTable::HasFunction(std::string_view name) const {
  lua_State* L = CheckedState();
  EH_LUA_STACK_CHECK(L, 0);
  PushField(L, name);
  bool yes = detail::IsCallable(L, -1);
  lua_pop(L, 1);
  return yes;
}

}  // namespace eh::script
