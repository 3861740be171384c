#include "script/lua/Interrupt.h"

#include <lua.hpp>

#include <atomic>

namespace eh::script {
namespace {

// Plain atomics only: a signal handler reads them. More environments than slots at once
// do not happen in this host; one beyond them is simply not interruptible.
constexpr int kSlots = 64;
std::atomic<lua_State*> g_states[kSlots];
std::atomic<lua_State*> g_resuming{nullptr};
std::atomic<bool> g_pending{false};
static_assert(std::atomic<lua_State*>::is_always_lock_free &&
                  std::atomic<bool>::is_always_lock_free,
              "read from a signal handler");

constexpr int kMask = LUA_MASKCALL | LUA_MASKRET | LUA_MASKLINE | LUA_MASKCOUNT;

// Runs at the next instruction of a hooked state. Only the first one to run raises; the
// hook removes itself in every case.
void InterruptHook(lua_State* L, lua_Debug*) {
  lua_sethook(L, nullptr, 0, 0);
  if (!g_pending.exchange(false)) return;
  luaL_where(L, 0);  // level 0 inside a hook: the function that was running, so the loop's line
  lua_pushliteral(L, "interrupted");
  lua_concat(L, 2);
  lua_error(L);
}

void Arm(lua_State* L) noexcept {
  if (L) lua_sethook(L, &InterruptHook, kMask, 1);  // safe in a signal handler, by Lua's design
}

void Disarm(lua_State* L) noexcept {
  if (L && lua_gethook(L) == &InterruptHook) lua_sethook(L, nullptr, 0, 0);
}

}  // namespace

void InterruptScripts() noexcept {
  g_pending.store(true);
  for (auto& slot : g_states) Arm(slot.load());
  Arm(g_resuming.load());
}

void DisarmInterrupt() noexcept {
  g_pending.store(false);
  for (auto& slot : g_states) Disarm(slot.load());
  Disarm(g_resuming.load());
}

namespace detail {

void ArmHookAsync(lua_Hook hook, int mask) noexcept {
  auto arm = [&](lua_State* L) {
    if (L && (lua_gethook(L) == nullptr || lua_gethook(L) == hook)) lua_sethook(L, hook, mask, 0);
  };
  for (auto& slot : g_states) arm(slot.load());
  arm(g_resuming.load());
}

void RegisterInterruptible(lua_State* L) noexcept {
  for (auto& slot : g_states) {
    lua_State* empty = nullptr;
    if (slot.compare_exchange_strong(empty, L)) return;
  }
}

void UnregisterInterruptible(lua_State* L) noexcept {
  for (auto& slot : g_states) {
    lua_State* mine = L;
    if (slot.compare_exchange_strong(mine, nullptr)) return;
  }
}

ResumingScope::ResumingScope(lua_State* co) noexcept : outer_(g_resuming.exchange(co)) {}

ResumingScope::~ResumingScope() {
  g_resuming.store(outer_);
}

}  // namespace detail
}  // namespace eh::script
