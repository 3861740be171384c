// Stopping script code that does not return, for a quit signal that arrives while a
// script loops: the running script raises an error at its next instruction, which unwinds
// it like any script error, and the host goes on to its quit path.
//
// What is reached: the main state of every live environment, and the coroutine the host
// is resuming as a routine. Coroutines created after the interrupt inherit it; a coroutine
// that scripts resumed themselves and that was made earlier is not reached.
//
// Thread: InterruptScripts from a signal handler running on the frame loop, or from the
// frame loop itself (it is async-signal-safe); everything else on the frame loop.
#pragma once

struct lua_State;

namespace eh::script {

// The next script instruction to run raises the error "interrupted" (once: other states
// that run afterwards go on normally).
void InterruptScripts() noexcept;
// Takes back an interrupt that has not fired and removes its hooks, so that script calls
// made afterwards (the quit notification) run normally.
void DisarmInterrupt() noexcept;

namespace detail {

// Sets hook (with mask) on the main state of every live environment and on the coroutine
// the host is resuming, where no other hook is set. Async-signal-safe, as the interrupt.
void ArmHookAsync(void (*hook)(lua_State*, struct lua_Debug*), int mask) noexcept;

// Environments register their main state while it is open.
void RegisterInterruptible(lua_State* L) noexcept;
void UnregisterInterruptible(lua_State* L) noexcept;

// While alive, co is the coroutine the host is resuming (restored to the outer one after).
class ResumingScope {
 public:
  explicit ResumingScope(lua_State* co) noexcept;
  ~ResumingScope();
  ResumingScope(const ResumingScope&) = delete;
  ResumingScope& operator=(const ResumingScope&) = delete;

 private:
  lua_State* outer_;
};

}  // namespace detail
}  // namespace eh::script
