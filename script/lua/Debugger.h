// The script side of the debugger: breakpoints, stepping and pausing through a Lua hook,
// and reading (and changing) what a stopped script sees. It knows nothing of how a client
// reaches it: the host hands it a DebugHost, which serves the client's requests while the
// script is stopped.
//
//   ScriptDebugger& d = ScriptDebugger::Instance();
//   d.Attach(&host);                       // hooks go into every environment from now on
//   d.SetBreakpoints("/src/Game/Player.lua", {{12}});
//   ... a script reaches line 12: host.Stopped("breakpoint", ...) runs, the host answers
//       StackTrace/Scopes/Variables/Evaluate and calls Resume, Stopped returns ...
//   d.Detach();                            // hooks removed, a stopped script goes on
//
// Cost: nothing until Attach, and attached, no hook at all (a line or count hook slows
// every instruction) until a breakpoint is set, a step is under way or a pause is asked
// for. With breakpoints alone, call and return hooks give the line hook only to functions
// of files that have breakpoints, and there a line no breakpoint names is left after one
// lookup; stepping and pausing hook every line. Enable (a
// server listens) records the coroutines scripts make, so that the hook reaches them.
//
// Breakpoints are kept by source path and matched against each chunk's path when the
// line runs, so they hold in every environment, in chunks loaded after they were set and
// across reloads. A chunk's path comes from DebugHost::SourcePath; a relative one (an
// archive's module) matches a breakpoint path that ends with it.
//
// Thread: frame loop only.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct lua_State;
struct lua_Debug;

namespace eh::script {

struct DebugBreakpoint {
  int line = 0;
  std::string condition;     // stops only when this expression is true at the line
  std::string hitCondition;  // "N" or ">= N": from the Nth hit; "== N", "> N", "% N"
  std::string logMessage;    // prints this ({expr} parts evaluated) instead of stopping
};

struct DebugThread {
  int id;
  std::string name;
};

struct DebugFrame {
  int id;
  std::string name;
  std::string chunk;  // the chunk name ("@Game.Player"); empty for a host function
  int line;
};

struct DebugScope {
  std::string name;
  int ref;
  bool expensive;
};

struct DebugVariable {
  std::string name;
  std::string value;
  std::string type;
  int ref = 0;  // non-zero: Variables(ref) lists its children
};

// A request that cannot be answered (not stopped, unknown reference, an evaluation that
// failed): its text is the answer's message.
struct DebugError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class DebugHost {
 public:
  virtual ~DebugHost() = default;
  // A script stopped (reason "breakpoint", "step", "pause" or "exception"; text: the
  // error's message). The host serves the client until the debugger is resumed (or
  // detached) and only then returns; the script goes on after that.
  virtual void Stopped(const std::string& reason, int threadId, const std::string& text) = 0;
  // A log point's line.
  virtual void Output(const std::string& text) = 0;
  // Whether requests are waiting (any thread; cheap), and serving them while scripts run.
  virtual bool HasPending() const = 0;
  virtual void Poll() = 0;
  // The path of a chunk's source ("@Game.Player" -> "/src/Game/Player.lua"), or empty.
  virtual std::string SourcePath(const std::string& chunk) = 0;
};

class ScriptDebugger {
 public:
  static ScriptDebugger& Instance();

  // A client may attach in this process: coroutines scripts make are recorded from now
  // on (a weak table per environment), so that breakpoints set later reach them.
  void Enable();
  void Attach(DebugHost* host);
  // Removes the hooks and every breakpoint; a stopped script goes on.
  void Detach();
  bool Attached() const { return host_ != nullptr; }

  // Replaces the breakpoints of one source file; answers the lines they were set on.
  std::vector<int> SetBreakpoints(const std::string& path, std::vector<DebugBreakpoint> bps);
  // uncaught: errors no script code catches; all: also those pcall and xpcall catch.
  void SetExceptionStops(bool uncaught, bool all);

  // Asks for a stop at the next line from a signal handler on the frame loop, for a script
  // that runs on without returning to the frame loop (async-signal-safe).
  static void PauseFromSignal() noexcept;
  // Stops at the next line any script runs.
  void Pause() {
    pauseWanted_ = true;
    SyncAll();
  }

  enum class Resume { Continue, Next, StepIn, StepOut };
  void ResumeWith(Resume how);
  bool IsStopped() const;

  // While stopped (DebugError otherwise).
  std::vector<DebugThread> Threads() const;
  std::vector<DebugFrame> StackTrace(int threadId);
  std::vector<DebugScope> Scopes(int frameId);
  std::vector<DebugVariable> Variables(int ref);
  // The path to show for a chunk: the client's own path of that file when a breakpoint
  // names it (an archive's relative source name matched by its end), else the host's.
  std::string PathOf(const std::string& chunk);
  // frameId 0: the top frame of the stopped thread.
  DebugVariable Evaluate(int frameId, const std::string& expression);
  DebugVariable SetVariable(int ref, const std::string& name, const std::string& value);

  // Called by the environments and the error paths of script/lua.
  void OnStateOpened(lua_State* L);
  void OnStateClosed(lua_State* L);
  void BeforeResume(lua_State* co);
  void OnError(lua_State* L, bool caught, const std::string& message);
  // Lua's hook entry point.
  void OnHook(lua_State* L, lua_Debug* ar);

 private:
  ScriptDebugger() = default;
  struct Stop;
  struct Container;
  int Mask() const;
  void Sync(lua_State* L);
  void SyncAll();
  void StopHere(lua_State* L, const std::string& reason, const std::string& text);
  void CheckBreakpoint(lua_State* L, lua_Debug* ar);
  const std::map<int, DebugBreakpoint>* BreakpointsOf(const char* source);
  bool HasBreakpointsAt(lua_State* L, int level);
  // Gives L the line hook while the function at level is in a file with breakpoints.
  void ScopeLines(lua_State* L, int level);
  bool HitCountAllows(const std::string& key, const DebugBreakpoint& bp);
  void WrapProtectedCalls(lua_State* L);
  Stop& Stopped() const;

  DebugHost* host_ = nullptr;
  std::vector<lua_State*> states_;  // the main state of every open environment
  // Breakpoints by normalised path, and every line any of them names (the quick test).
  std::map<std::string, std::map<int, DebugBreakpoint>> breakpoints_;
  std::unordered_map<int, int> lines_;
  // Chunk name -> its breakpoint path (or "" for none); emptied when breakpoints change.
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::string, NameHash, std::equal_to<>> chunkKeys_;
  std::map<std::string, int> hits_;
  bool stopOnUncaught_ = false, stopOnAll_ = false;
  std::atomic<bool> pauseWanted_{false};
  Resume step_ = Resume::Continue;
  lua_State* stepThread_ = nullptr;
  int stepDepth_ = 0;
  std::string lastUncaught_;  // the last uncaught error stopped on, and when it went on
  std::chrono::steady_clock::time_point lastUncaughtAt_;
  bool enabled_ = false;
  bool inHost_ = false;  // the debugger's own code runs: hooks and error stops stay out
  std::unique_ptr<Stop> stopped_;
};

}  // namespace eh::script
