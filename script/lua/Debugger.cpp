/*
 * Stops Lua scripts at breakpoints, steps, pauses and errors, and lets a client look into and
 * change what is stopped. A hook or an error report leads to StopHere, which creates a Stop and
 * calls the host's Stopped; stack, variable and evaluation requests work on that Stop until it is
 * resumed or the call returns, and throw DebugError otherwise. Frame ids and variable references
 * belong to that one Stop. Lua keeps a hook per thread, so a change of breakpoints, host or step
 * takes effect through Sync on each known thread, coroutines included. The debugger's own
 * evaluations run on separate hookless threads, with inHost_ set so that they cause no further
 * stops.
 */
#include "script/lua/Debugger.h"

#include <lua.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <utility>

#include "script/lua/Interrupt.h"
#include "script/lua/detail/Core.h"

namespace eh::script {
namespace {

// Registry key of the weak table of recorded coroutines. Its presence also marks an environment
// whose coroutine functions are already wrapped.
constexpr const char* kTracked = "eh.debugger.coroutines";
// A pause asked for from a signal handler.
std::atomic<bool> g_pauseAsked{false};
// An atomic built on a lock could deadlock when the signal interrupts the thread holding that
// lock.
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
// Frame ids: the thread's id times this, plus the level, plus one.
constexpr int kFrameStride = 100000;
// Bounds both the counting of a table's entries and the listing of them, so a huge table cannot
// hold up the client.
constexpr size_t kMaxChildren = 2000;

// lua_sethook takes a plain function, so this forwards to the singleton. Its address also tells
// the debugger's hook from a foreign one in Sync and BeforeResume.
void HookEntry(lua_State* L, lua_Debug* ar) {
  ScriptDebugger::Instance().OnHook(L, ar);
}

// Counts the active frames, host functions included, by asking for levels until one is missing:
// three nested calls give 3. The cost grows with the depth; while stepping it is paid only for
// lines of the stepping thread.
int Depth(lua_State* L) {
  lua_Debug ar;
  int d = 0;
  while (lua_getstack(L, d, &ar)) ++d;
  return d;
}

// A thread of its own for the debugger's evaluations, so that they never run on a state
// that is inside a hook or dead from an error. Hookless: what it runs is never stopped in.
struct WorkThread {
  // A new Lua thread inherits its parent's hook, hence the explicit removal. The reference keeps
  // the thread from being collected, since luaL_ref takes it off the parent's stack.
  explicit WorkThread(lua_State* from) : base(from) {
    lua_checkstack(from, 2);
    W = lua_newthread(from);
    lua_sethook(W, nullptr, 0, 0);
    ref = luaL_ref(from, LUA_REGISTRYINDEX);
  }
  // Gives the thread up to the collector. This goes through base, so base has to outlive the
  // WorkThread.
  ~WorkThread() { luaL_unref(base, LUA_REGISTRYINDEX, ref); }
  // A copy would release the same registry slot twice.
  WorkThread(const WorkThread&) = delete;
  WorkThread& operator=(const WorkThread&) = delete;
  lua_State* base;
  lua_State* W;
  int ref;
};

// The evaluation's globals: the frame's locals and upvalues first (vars, with names telling
// which exist, nil ones included), then the real globals. Assignments to a local land in
// vars and are written back to the frame after the call.
constexpr const char* kEnvMaker = R"(
local vars, names, G = ...
return setmetatable({}, {
  __index = function(_, k) if names[k] ~= nil then return vars[k] end return G[k] end,
  __newindex = function(_, k, v) if names[k] ~= nil then vars[k] = v else G[k] = v end end,
}))";

// The limit of 500 counts source bytes before escaping, so the result may be longer. Control bytes
// other than the three handled here pass through unchanged.
std::string Quote(const char* s, size_t n) {
  std::string out = "\"";
  for (size_t i = 0; i < n && i < 500; ++i) {
    const char c = s[i];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += c;
    }
  }
  if (n > 500) out += "...";
  return out + "\"";
}

// The host class of a userdata, by its metatable; null for other values.
const detail::ClassEnv* ClassOfValue(lua_State* W, int idx) {
  // Compares the value's metatable by raw equality with that of each bound class, so no script
  // metamethod runs. The result points into the core's own class list, and W's stack is left as it
  // was.
  detail::EnvCore* core = detail::CoreOf(W);
  if (!core || lua_type(W, idx) != LUA_TUSERDATA || !lua_getmetatable(W, idx)) return nullptr;
  const detail::ClassEnv* found = nullptr;
  for (const auto& [info, ce] : core->classes) {
    lua_rawgeti(W, LUA_REGISTRYINDEX, ce.metaRef);
    const bool same = lua_rawequal(W, -1, -2);
    lua_pop(W, 1);
    if (same) {
      found = &ce;
      break;
    }
  }
  lua_pop(W, 1);
  return found;
}

// Called through lua_pcall with the object at 1 and the key at 2, so that an error raised by a
// getter becomes a status instead of unwinding the debugger.
int GetField(lua_State* L) {
  lua_gettable(L, 1);
  return 1;
}
// The writing counterpart of GetField, with object, key and value at 1 to 3, protected in the same
// way.
int SetField(lua_State* L) {
  lua_settable(L, 1);
  return 0;
}

// Converts a copy, because lua_tostring turns a number into a string in place and the error object
// must reach the script unchanged. Other objects are described by type, such as "(error object is
// a table value)".
std::string ErrorText(lua_State* L, int idx) {
  const int t = lua_type(L, idx);
  if (t == LUA_TSTRING || t == LUA_TNUMBER) {
    lua_pushvalue(L, idx);
    std::string s = lua_tostring(L, -1);
    lua_pop(L, 1);
    return s;
  }
  return std::string("(error object is a ") + luaL_typename(L, idx) + " value)";
}

// Error stops for errors that pcall and xpcall catch: both go through xpcall with a
// message handler that reports the error and hands it on unchanged.
void ReportCaught(lua_State* L) {
  // Runs inside a message handler, before Lua unwinds the stack, so the frames that raised the
  // error can still be inspected during the stop.
  const std::string msg = ErrorText(L, 1);
  ScriptDebugger::Instance().OnError(L, true, msg);
}
// Cutting the stack to one value returns the original error object, so the script's pcall gives
// the same result as without the tap.
int ErrorTap(lua_State* L) {
  ReportCaught(L);
  lua_settop(L, 1);
  return 1;
}
// Reports first, then calls the script's own handler (upvalue 1) with the error, and passes on its
// single result.
int ErrorTapThen(lua_State* L) {
  ReportCaught(L);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, lua_gettop(L) - 1, 1);
  return 1;
}
// Continuation for the wrapped calls: if the protected function yields, Lua resumes here instead
// of behind lua_callk. By then the stack holds just the results, so all of it is returned.
int AllResults(lua_State* L, int, lua_KContext) {
  return lua_gettop(L);
}
// Rewrites pcall(f, a, b) as xpcall(f, ErrorTap, a, b). With n = 3 the stack becomes xpcall, f,
// ErrorTap, a, b, which makes n + 1 = 4 arguments.
int TappedPcall(lua_State* L) {
  luaL_checkany(L, 1);
  const int n = lua_gettop(L);
  lua_pushvalue(L, lua_upvalueindex(1));  // Lua's xpcall
  lua_insert(L, 1);
  lua_pushcfunction(L, &ErrorTap);
  lua_insert(L, 3);
  lua_callk(L, n + 1, LUA_MULTRET, 0, &AllResults);
  return lua_gettop(L);
}
// Replaces the handler at 2 by a closure over it, so the argument count stays n. lua_callk rather
// than lua_call lets scripts yield inside the protected function.
int TappedXpcall(lua_State* L) {
  luaL_checktype(L, 2, LUA_TFUNCTION);
  const int n = lua_gettop(L);
  lua_pushvalue(L, 2);
  lua_pushcclosure(L, &ErrorTapThen, 1);
  lua_replace(L, 2);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_callk(L, n, LUA_MULTRET, 0, &AllResults);
  return lua_gettop(L);
}

// coroutine.create and coroutine.wrap, recording each coroutine they make (weakly), so
// that a breakpoint set later reaches coroutines made while none was set. Upvalue 1:
// Lua's own function, upvalue 2: the table of coroutines.
int TrackedCoroutine(lua_State* L) {
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, lua_gettop(L) - 1, 1);
  // create answers the coroutine; wrap a function whose first upvalue it is.
  if (lua_type(L, -1) == LUA_TFUNCTION) {
    // The nil keeps one extra value above the result in both branches, so the code below can pop
    // it without knowing which function was wrapped.
    if (lua_getupvalue(L, -1, 1) == nullptr) lua_pushnil(L);
  } else {
    lua_pushvalue(L, -1);
  }
  // The coroutine itself is the key; the rawset consumes key and value and leaves the function's
  // result on top.
  if (lua_State* co = lua_tothread(L, -1)) {
    lua_pushboolean(L, 1);
    lua_rawset(L, lua_upvalueindex(2));
    // The coroutine has just inherited its creator's hook and mask, which may suit the creator's
    // current function but not this coroutine.
    ScriptDebugger::Instance().BeforeResume(co);
  } else {
    lua_pop(L, 1);
  }
  return 1;
}

// Does its work once per environment, since a second run would wrap the wrappers. Only coroutines
// made afterwards through the replaced fields are recorded, so it has to come before the scripts
// that make them.
void TrackCoroutines(lua_State* L) {
  lua_checkstack(L, 6);
  if (lua_getfield(L, LUA_REGISTRYINDEX, kTracked) != LUA_TNIL) {
    lua_pop(L, 1);
    return;
  }
  lua_pop(L, 1);
  lua_newtable(L);  // tracked
  // Weak keys let a finished coroutine be collected although it is recorded.
  lua_createtable(L, 0, 1);
  lua_pushliteral(L, "k");
  lua_setfield(L, -2, "__mode");
  lua_setmetatable(L, -2);
  lua_pushvalue(L, -1);
  lua_setfield(L, LUA_REGISTRYINDEX, kTracked);
  lua_getglobal(L, "coroutine");  // tracked, coroutine
  if (lua_type(L, -1) == LUA_TTABLE) {
    for (const char* name : {"create", "wrap"}) {
      lua_getfield(L, -1, name);
      if (lua_type(L, -1) != LUA_TFUNCTION) {
        lua_pop(L, 1);
        continue;
      }
      // The stack is tracked, coroutine, Lua's function; pushing tracked on top gives the closure
      // its two upvalues in the order TrackedCoroutine reads them.
      lua_pushvalue(L, -3);
      lua_pushcclosure(L, &TrackedCoroutine, 2);
      lua_setfield(L, -2, name);
    }
  }
  lua_pop(L, 2);
}

// Evaluates expression (or, failing to compile as one, a statement) at a frame of S (no
// frame when level < 0): pushes its first result onto W, or answers the error.
bool EvalAt(lua_State* S, int level, lua_State* W, const std::string& expr, bool expressionOnly,
            std::string& error) {
  lua_checkstack(W, 12);
  lua_checkstack(S, 4);
  // Each failure cuts W back to base, and success leaves exactly one value above it. Callers rely
  // on this when they pop the result or address it as base + 1.
  const int base = lua_gettop(W);
  lua_Debug ar;
  const bool frame = level >= 0 && lua_getstack(S, level, &ar);
  lua_newtable(W);  // base+1: vars
  lua_newtable(W);  // base+2: names -> local index, or minus the upvalue index
  const int vars = base + 1, names = base + 2, fn = base + 3;
  if (frame) {
    lua_getinfo(S, "f", &ar);
    lua_xmove(S, W, 1);  // base+3: the frame's function
    // Upvalues go in before locals, so a local of the same name overwrites them in both tables, as
    // it shadows them in the script.
    for (int n = 1;; ++n) {
      const char* name = lua_getupvalue(W, fn, n);
      if (!name) break;
      // Host functions have upvalues with empty names, and _ENV is replaced by the evaluation's
      // own environment, so neither is offered as a variable.
      if (*name && std::strcmp(name, "_ENV") != 0) {
        lua_setfield(W, vars, name);
        lua_pushinteger(W, -n);
        lua_setfield(W, names, name);
      } else {
        lua_pop(W, 1);
      }
    }
    // Locals come in order of declaration, so the innermost of several with one name wins: with x
    // in slots 2 and 5, names.x ends as 5.
    for (int n = 1;; ++n) {
      const char* name = lua_getlocal(S, &ar, n);
      if (!name) break;
      lua_xmove(S, W, 1);
      // Lua gives its internal slots names starting with a parenthesis; no script can name them.
      if (name[0] == '(') {
        lua_pop(W, 1);
        continue;
      }
      lua_setfield(W, vars, name);
      lua_pushinteger(W, n);
      lua_setfield(W, names, name);
    }
  } else {
    // Fills the function's place, so that the chunk lands at base + 4 with or without a frame.
    lua_pushnil(W);
  }
  // "x + 1" compiles with the added return, while "x = 1" does not and is then loaded as a
  // statement, unless only expressions are allowed. Mode "t" refuses precompiled chunks.
  const std::string asExpr = "return " + expr;
  if (luaL_loadbufferx(W, asExpr.data(), asExpr.size(), "=(eval)", "t") != LUA_OK) {
    lua_pop(W, 1);
    if (expressionOnly || luaL_loadbufferx(W, expr.data(), expr.size(), "=(eval)", "t") != LUA_OK) {
      error = expressionOnly ? "not an expression: " + expr : ErrorText(W, -1);
      lua_settop(W, base);
      return false;
    }
  }
  const int chunk = base + 4;
  // Compiles and runs the small chunk that joins vars, names and the real globals into one
  // environment table.
  if (luaL_loadbufferx(W, kEnvMaker, std::strlen(kEnvMaker), "=(eval)", "t") != LUA_OK) {
    error = ErrorText(W, -1);
    lua_settop(W, base);
    return false;
  }
  lua_pushvalue(W, vars);
  lua_pushvalue(W, names);
  lua_pushglobaltable(W);
  if (lua_pcall(W, 3, 1, 0) != LUA_OK) {
    error = ErrorText(W, -1);
    lua_settop(W, base);
    return false;
  }
  // A freshly loaded chunk has _ENV as its first upvalue, so setting it sends every free name in
  // the expression through the joined table.
  lua_setupvalue(W, chunk, 1);  // the chunk's _ENV
  // A failing evaluation returns before the write-back, so the frame's variables keep their
  // values; changes it made to globals or inside tables remain.
  if (lua_pcall(W, 0, 1, 0) != LUA_OK) {
    error = ErrorText(W, -1);
    lua_settop(W, base);
    return false;
  }
  if (frame) {
    // Write back what the evaluation assigned to a local or an upvalue.
    lua_pushnil(W);
    while (lua_next(W, names)) {  // key, index
      const auto n = static_cast<int>(lua_tointeger(W, -1));
      lua_pop(W, 1);
      // lua_next needs the key left on the stack, so a copy of it is used for the lookup in vars.
      lua_pushvalue(W, -1);
      lua_gettable(W, vars);  // key, new
      // The sign tells the two kinds apart: 3 is the local in slot 3, -2 is the function's second
      // upvalue.
      if (n > 0) {
        lua_getlocal(S, &ar, n);
        lua_xmove(S, W, 1);  // key, new, old
        const bool same = lua_rawequal(W, -1, -2);
        lua_pop(W, 1);
        // Only changed values are stored. lua_setlocal takes its value from the stack of the
        // thread that owns the frame, hence the move to S.
        if (!same) {
          lua_xmove(W, S, 1);
          lua_setlocal(S, &ar, n);
        } else {
          lua_pop(W, 1);
        }
      } else {
        lua_getupvalue(W, fn, -n);
        const bool same = lua_rawequal(W, -1, -2);
        lua_pop(W, 1);
        if (!same)
          lua_setupvalue(W, fn, -n);
        else
          lua_pop(W, 1);
      }
    }
  }
  // The result replaces vars and everything above it is dropped, leaving it as the single new
  // value.
  lua_replace(W, base + 1);
  lua_settop(W, base + 1);
  return true;
}

// A value as text for a log point: strings as they are, the rest as Lua writes them.
std::string PlainText(lua_State* W, int idx) {
  // Works on a copy of a number, since converting it in place would confuse lua_next when the
  // value is a table key, as in TableChildren. Tables and objects give just their type name; no
  // __tostring is run.
  idx = lua_absindex(W, idx);
  switch (lua_type(W, idx)) {
    case LUA_TNIL:
      return "nil";
    case LUA_TBOOLEAN:
      return lua_toboolean(W, idx) ? "true" : "false";
    case LUA_TSTRING:
    case LUA_TNUMBER: {
      lua_pushvalue(W, idx);
      std::string s = lua_tostring(W, -1);
      lua_pop(W, 1);
      return s;
    }
    default:
      return std::string(luaL_typename(W, idx));
  }
}

}  // namespace

// What a variable reference stands for: a place to read when the client asks, not a value already
// read. frameId matters for the scopes of a frame, slot for a single value.
struct ScriptDebugger::Container {
  enum Kind { Locals, Upvalues, Globals, Value } kind;
  int frameId;
  int slot;  // Value: where the anchor table keeps it
};

// Everything one stop needs, from StopHere's creation of it until the host's callback returns.
// Values the client may expand are anchored in a registry table, since W's stack is reset after
// each request.
struct ScriptDebugger::Stop {
  lua_State* L = nullptr;     // the thread that stopped
  lua_State* main = nullptr;  // its environment's main state
  std::unique_ptr<WorkThread> work;
  int anchor = LUA_NOREF;  // values the client may still ask about, by slot
  int nextSlot = 1;
  // Only grows during a stop: reference n is element n - 1, so references given out earlier stay
  // valid.
  std::vector<Container> containers;
  // Set by ResumeWith or Detach while the host's callback may still be running; from then on
  // Stopped() refuses requests although the object still exists.
  bool resumed = false;

  lua_State* W() const { return work->W; }
  // There are just two ids: 1 for the main state, 2 for the coroutine that stopped. If the main
  // state itself stopped, 2 is refused.
  lua_State* Thread(int id) const {
    if (id == 1) return main;
    if (id == 2 && L != main) return L;
    throw DebugError("no thread " + std::to_string(id));
  }
  // Stores the value under a new slot, which keeps it from being collected. Slots are not reused,
  // so keeping one table twice takes two slots.
  int Keep(int idx) {
    lua_State* w = W();
    idx = lua_absindex(w, idx);
    lua_rawgeti(w, LUA_REGISTRYINDEX, anchor);
    lua_pushvalue(w, idx);
    lua_rawseti(w, -2, nextSlot);
    lua_pop(w, 1);
    return nextSlot++;
  }
  // Returns the size after the insertion, so the first reference is 1 and 0 stays free to mean no
  // children.
  int AddContainer(Container c) {
    containers.push_back(c);
    return static_cast<int>(containers.size());
  }
  // The first frame of a thread that is script code, from level 0.
  int TopLevel(lua_State* S) const {
    lua_Debug ar;
    for (int level = 0; lua_getstack(S, level, &ar); ++level) {
      lua_getinfo(S, "S", &ar);
      if (std::strcmp(ar.what, "C") != 0) return level;
    }
    // A stack of host functions only falls back to its top frame.
    return 0;
  }
  // Undoes the numbering of StackTrace: 200004 is thread 200004 / 100000 = 2 and level 4 - 1 = 3.
  // Id 0 means the topmost script frame of the stopped thread. The level is not checked here;
  // callers do that with lua_getstack.
  std::pair<lua_State*, int> Frame(int frameId) const {
    if (frameId == 0) {
      lua_State* S = L;
      return {S, TopLevel(S)};
    }
    return {Thread(frameId / kFrameStride), frameId % kFrameStride - 1};
  }

  // How the client sees a value (on W at idx); tables and host objects get a reference
  // to their children.
  DebugVariable Describe(int idx, const std::string& name) {
    lua_State* w = W();
    idx = lua_absindex(w, idx);
    DebugVariable v;
    v.name = name;
    v.type = luaL_typename(w, idx);
    switch (lua_type(w, idx)) {
      case LUA_TNIL:
        v.value = "nil";
        break;
      case LUA_TBOOLEAN:
        v.value = lua_toboolean(w, idx) ? "true" : "false";
        break;
      case LUA_TNUMBER:
        v.value = PlainText(w, idx);
        break;
      case LUA_TSTRING: {
        size_t n = 0;
        const char* s = lua_tolstring(w, idx, &n);
        v.value = Quote(s, n);
        break;
      }
      case LUA_TTABLE: {
        // Counts by raw traversal, since the length operator would miss string keys and could run
        // a metamethod. Counting ends at the limit, so a table of 2000 or more entries shows as
        // "table (2000+)".
        size_t count = 0;
        lua_pushnil(w);
        while (lua_next(w, idx)) {
          lua_pop(w, 1);
          if (++count >= kMaxChildren) {
            lua_pop(w, 1);
            break;
          }
        }
        v.value = "table (" + std::to_string(count) + (count >= kMaxChildren ? "+" : "") + ")";
        // An empty table gets no reference, as there is nothing to expand.
        if (count > 0) v.ref = AddContainer({Container::Value, 0, Keep(idx)});
        break;
      }
      case LUA_TFUNCTION: {
        lua_Debug ar;
        // The ">" form of lua_getinfo pops the function it describes, hence the copy.
        lua_pushvalue(w, idx);
        lua_getinfo(w, ">S", &ar);
        v.value = std::strcmp(ar.what, "C") == 0 ? "function (host)"
                                                 : std::string("function (") + ar.short_src + ":" +
                                                       std::to_string(ar.linedefined) + ")";
        break;
      }
      case LUA_TUSERDATA:
        if (const detail::ClassEnv* ce = ClassOfValue(w, idx)) {
          v.value = ce->name;
          v.type = ce->name;
          v.ref = AddContainer({Container::Value, 0, Keep(idx)});
        } else {
          v.value = "userdata";
        }
        break;
      default:
        v.value = v.type;
        break;
    }
    return v;
  }

  // Reads entries raw, so a table with __pairs or __index shows what it really holds. At the limit
  // the walk ends before sorting, so a larger table shows the entries met first, not the lowest
  // keys.
  std::vector<DebugVariable> TableChildren(int idx, bool sortByName) {
    lua_State* w = W();
    idx = lua_absindex(w, idx);
    struct Entry {
      bool numeric;
      lua_Integer n;
      DebugVariable v;
    };
    std::vector<Entry> entries;
    lua_pushnil(w);
    while (lua_next(w, idx)) {  // key, value
      Entry e{false, 0, {}};
      std::string name;
      if (lua_isinteger(w, -2)) {
        e.numeric = true;
        e.n = lua_tointeger(w, -2);
        name = "[" + std::to_string(e.n) + "]";
      } else if (lua_type(w, -2) == LUA_TSTRING) {
        // The key is already a string here, so lua_tostring converts nothing and the traversal
        // stays valid.
        name = lua_tostring(w, -2);
      } else {
        name = "[" + PlainText(w, -2) + "]";
      }
      e.v = Describe(-1, name);
      entries.push_back(std::move(e));
      lua_pop(w, 1);
      if (entries.size() >= kMaxChildren) {
        lua_pop(w, 1);
        break;
      }
    }
    // Integer keys come first in numeric order, then the rest by name. With sortByName everything
    // is compared as text, which puts "[10]" before "[2]".
    std::sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
      if (!sortByName && a.numeric != b.numeric) return a.numeric;
      if (!sortByName && a.numeric) return a.n < b.n;
      return a.v.name < b.v.name;
    });
    std::vector<DebugVariable> out;
    for (auto& e : entries) out.push_back(std::move(e.v));
    return out;
  }

  // A host object's properties (its methods left out), read as a script would.
  std::vector<DebugVariable> ObjectProperties(int idx, const detail::ClassEnv& ce) {
    lua_State* w = W();
    idx = lua_absindex(w, idx);
    // Names are gathered before any property is read, because reading runs host code that should
    // not happen in the middle of a table walk.
    std::vector<std::string> names;
    lua_rawgeti(w, LUA_REGISTRYINDEX, ce.membersRef);
    lua_pushnil(w);
    while (lua_next(w, -2)) {
      if (lua_type(w, -2) == LUA_TSTRING && lua_type(w, -1) != LUA_TFUNCTION)
        names.emplace_back(lua_tostring(w, -2));
      lua_pop(w, 1);
    }
    lua_pop(w, 1);
    std::sort(names.begin(), names.end());
    std::vector<DebugVariable> out;
    for (const auto& name : names) {
      lua_pushcfunction(w, &GetField);
      lua_pushvalue(w, idx);
      lua_pushstring(w, name.c_str());
      // A getter that fails becomes a row showing its error, and the remaining properties are
      // still read.
      if (lua_pcall(w, 2, 1, 0) == LUA_OK) {
        out.push_back(Describe(-1, name));
      } else {
        out.push_back({name, "(error: " + ErrorText(w, -1) + ")", "error", 0});
      }
      lua_pop(w, 1);
    }
    return out;
  }
};

ScriptDebugger& ScriptDebugger::Instance() {
  static ScriptDebugger d;
  return d;
}

// Starts recording coroutines before any host attaches, so that a later Attach also reaches those
// made in the meantime. States opened later are covered by OnStateOpened.
void ScriptDebugger::Enable() {
  enabled_ = true;
  for (lua_State* S : states_) TrackCoroutines(S);
}

// The host is kept as a bare pointer and must stay alive until Detach. Recording is started here
// too, for the case that Enable was not called; otherwise that part does nothing.
void ScriptDebugger::Attach(DebugHost* host) {
  host_ = host;
  for (lua_State* S : states_) TrackCoroutines(S);
  SyncAll();
}

// Does no more than set the flag and arm the hook. The flag is set first, so that the first line
// event already finds it; OnHook then turns it into a pause.
void ScriptDebugger::PauseFromSignal() noexcept {
  g_pauseAsked.store(true);
  detail::ArmHookAsync(&HookEntry, LUA_MASKLINE);
}

// Clearing host_ makes Mask() answer 0, so the final SyncAll takes the debugger's hooks off. When
// called from within the host's callback, the current stop is only marked resumed; StopHere still
// owns it and destroys it after the callback returns.
void ScriptDebugger::Detach() {
  host_ = nullptr;
  breakpoints_.clear();
  lines_.clear();
  chunkKeys_.clear();
  hits_.clear();
  stopOnUncaught_ = stopOnAll_ = false;
  step_ = Resume::Continue;
  stepThread_ = nullptr;
  pauseWanted_ = false;
  if (stopped_) stopped_->resumed = true;
  SyncAll();
}

int ScriptDebugger::Mask() const {
  if (!host_) return 0;
  // Stepping and pausing need an event on each line in any file, so the narrowing by calls and
  // returns is not used.
  if (step_ != Resume::Continue || pauseWanted_) return LUA_MASKLINE;
  // Breakpoints alone: calls and returns tell which function runs, and only one from a
  // file with breakpoints gets the line hook.
  return lines_.empty() ? 0 : LUA_MASKCALL | LUA_MASKRET;
}

void ScriptDebugger::Sync(lua_State* L) {
  // Another hook (a quit signal's interrupt) is left in place.
  const lua_Hook current = lua_gethook(L);
  if (current != nullptr && current != &HookEntry) return;
  // With nothing to stop at there is no hook at all: any hook sends every instruction
  // through Lua's slow path.
  int mask = Mask();
  // The thread may already be inside a function of a file with breakpoints, and no call event will
  // come for that one.
  if (mask == (LUA_MASKCALL | LUA_MASKRET) && HasBreakpointsAt(L, 0)) mask |= LUA_MASKLINE;
  if (mask) {
    if (current != &HookEntry || lua_gethookmask(L) != mask) lua_sethook(L, &HookEntry, mask, 0);
  } else if (current == &HookEntry) {
    lua_sethook(L, nullptr, 0, 0);
  }
}

// Covers each open state, its running routine and its recorded coroutines. Needed after any change
// that alters Mask() or the breakpoints, because each Lua thread has its own hook.
void ScriptDebugger::SyncAll() {
  for (lua_State* S : states_) {
    Sync(S);
    if (detail::EnvCore* core = detail::CoreOf(S); core && core->runningRoutine)
      Sync(core->runningRoutine);
    // The coroutines scripts made: they carry the hook they were made with.
    lua_checkstack(S, 4);
    if (lua_getfield(S, LUA_REGISTRYINDEX, kTracked) == LUA_TTABLE) {
      lua_pushnil(S);
      while (lua_next(S, -2)) {
        // The value is dropped and the key, the coroutine, stays for both Sync and the next
        // lua_next.
        lua_pop(S, 1);
        if (lua_State* co = lua_tothread(S, -1)) Sync(co);
      }
    }
    lua_pop(S, 1);
  }
  // The stopped coroutine may not be among the recorded ones. A thread that died of its error is
  // skipped, as it will run no more lines.
  if (stopped_ && lua_status(stopped_->L) == LUA_OK) Sync(stopped_->L);
}

// Replaces all breakpoints of one file; an empty list removes them. The lines come back as asked
// for, in the same order, without a check that code exists there.
std::vector<int> ScriptDebugger::SetBreakpoints(const std::string& path,
                                                std::vector<DebugBreakpoint> bps) {
  // Normalising makes spellings such as "a/./b/../c.lua" and "a/c.lua" one key, matching what
  // BreakpointsOf does with chunk paths.
  const std::string key = std::filesystem::path(path).lexically_normal().string();
  std::vector<int> lines;
  std::map<int, DebugBreakpoint> byLine;
  for (auto& bp : bps) {
    lines.push_back(bp.line);
    // If two breakpoints name the same line, the later one wins.
    byLine[bp.line] = std::move(bp);
  }
  if (byLine.empty())
    breakpoints_.erase(key);
  else
    breakpoints_[key] = std::move(byLine);
  lines_.clear();
  for (const auto& [file, set] : breakpoints_)
    for (const auto& [line, bp] : set) ++lines_[line];
  // The cache holds matches, and failures to match, against the old set of breakpoints.
  chunkKeys_.clear();
  // Hit counts are keyed "path:line", so the prefix with its colon resets this file's counts and
  // no others.
  for (auto it = hits_.begin(); it != hits_.end();)
    it = it->first.starts_with(key + ":") ? hits_.erase(it) : std::next(it);
  SyncAll();
  return lines;
}

// Uncaught errors reach OnError without wrapping; only stops at caught ones need pcall and xpcall
// replaced.
void ScriptDebugger::SetExceptionStops(bool uncaught, bool all) {
  stopOnUncaught_ = uncaught;
  stopOnAll_ = all;
  if (all)
    for (lua_State* S : states_) WrapProtectedCalls(S);
}

void ScriptDebugger::WrapProtectedCalls(lua_State* L) {
  // Once per environment: later calls find the flag. The wrappers only report while the
  // filter is on, so they stay when it is turned off.
  lua_checkstack(L, 4);
  if (lua_getfield(L, LUA_REGISTRYINDEX, "eh.debugger.tapped") != LUA_TNIL) {
    lua_pop(L, 1);
    return;
  }
  lua_pop(L, 1);
  // The flag is set before xpcall is looked at, so an environment where it is not a host function
  // is not tried again.
  lua_pushboolean(L, 1);
  lua_setfield(L, LUA_REGISTRYINDEX, "eh.debugger.tapped");
  lua_getglobal(L, "xpcall");
  if (!lua_iscfunction(L, -1)) {
    lua_pop(L, 1);
    return;
  }
  // Both wrappers hold Lua's xpcall: the copy goes into the new pcall, the original into the new
  // xpcall. It is fetched before the globals change, so neither wrapper calls the other.
  lua_pushvalue(L, -1);
  lua_pushcclosure(L, &TappedPcall, 1);
  lua_setglobal(L, "pcall");
  lua_pushcclosure(L, &TappedXpcall, 1);
  lua_setglobal(L, "xpcall");
}

// Records where the step starts, for OnHook to compare with. The scripts go on only when the host
// returns from its Stopped callback.
void ScriptDebugger::ResumeWith(Resume how) {
  Stop& st = Stopped();
  step_ = how;
  stepThread_ = st.L;
  stepDepth_ = lua_status(st.L) == LUA_OK ? Depth(st.L) : 0;
  st.resumed = true;
}

bool ScriptDebugger::IsStopped() const {
  return stopped_ && !stopped_->resumed;
}

// Gate for the requests that inspect or change a stop; the reference it returns is valid until
// StopHere ends the stop.
ScriptDebugger::Stop& ScriptDebugger::Stopped() const {
  if (!stopped_ || stopped_->resumed) throw DebugError("the scripts are not stopped");
  return *stopped_;
}

std::vector<DebugThread> ScriptDebugger::Threads() const {
  std::vector<DebugThread> out{{1, "main"}};
  if (stopped_ && !stopped_->resumed && stopped_->L != stopped_->main)
    out.push_back({2, "coroutine"});
  return out;
}

// Skips host frames at the top but keeps those further down, with an empty source. The id adds one
// to the level, so level 0 of thread 1 is 100001.
std::vector<DebugFrame> ScriptDebugger::StackTrace(int threadId) {
  Stop& st = Stopped();
  lua_State* S = st.Thread(threadId);
  std::vector<DebugFrame> out;
  lua_Debug ar;
  for (int level = st.TopLevel(S); lua_getstack(S, level, &ar); ++level) {
    lua_getinfo(S, "Snl", &ar);
    const bool host = std::strcmp(ar.what, "C") == 0;
    std::string name = ar.name                             ? ar.name
                       : std::strcmp(ar.what, "main") == 0 ? "main chunk"
                       : host                              ? "host function"
                                                           : "function";
    out.push_back({threadId * kFrameStride + level + 1, std::move(name),
                   host ? std::string() : std::string(ar.source), ar.currentline});
  }
  return out;
}

// Checks that the frame exists and hands out references; the values are read when Variables is
// called with them.
std::vector<DebugScope> ScriptDebugger::Scopes(int frameId) {
  Stop& st = Stopped();
  auto [S, level] = st.Frame(frameId);
  lua_Debug ar;
  if (!lua_getstack(S, level, &ar)) throw DebugError("no frame " + std::to_string(frameId));
  return {{"Locals", st.AddContainer({Container::Locals, frameId, 0}), false},
          {"Upvalues", st.AddContainer({Container::Upvalues, frameId, 0}), false},
          {"Globals", st.AddContainer({Container::Globals, frameId, 0}), true}};
}

std::vector<DebugVariable> ScriptDebugger::Variables(int ref) {
  Stop& st = Stopped();
  if (ref < 1 || ref > static_cast<int>(st.containers.size()))
    throw DebugError("no variables " + std::to_string(ref));
  // A copy, because Describe appends to containers and may move its elements while this one is
  // still in use.
  const Container c = st.containers[static_cast<size_t>(ref - 1)];
  lua_State* W = st.W();
  lua_checkstack(W, 16);
  const int base = lua_gettop(W);
  std::vector<DebugVariable> out;
  if (c.kind == Container::Globals) {
    lua_pushglobaltable(W);
    out = st.TableChildren(-1, true);
  } else if (c.kind == Container::Value) {
    lua_rawgeti(W, LUA_REGISTRYINDEX, st.anchor);
    lua_rawgeti(W, -1, c.slot);
    if (lua_type(W, -1) == LUA_TTABLE)
      out = st.TableChildren(-1, false);
    else if (const detail::ClassEnv* ce = ClassOfValue(W, -1))
      out = st.ObjectProperties(-1, *ce);
  } else {
    auto [S, level] = st.Frame(c.frameId);
    lua_Debug ar;
    if (lua_getstack(S, level, &ar)) {
      lua_checkstack(S, 2);
      if (c.kind == Container::Locals) {
        for (int n = 1;; ++n) {
          const char* name = lua_getlocal(S, &ar, n);
          if (!name) break;
          lua_xmove(S, W, 1);
          // Shadowed locals are all listed, so one name can appear more than once.
          if (name[0] != '(') out.push_back(st.Describe(-1, name));
          lua_pop(W, 1);
        }
      } else {
        lua_getinfo(S, "f", &ar);
        // The function stays on W beneath each upvalue, so -1 names it again at the start of every
        // round.
        lua_xmove(S, W, 1);
        for (int n = 1;; ++n) {
          const char* name = lua_getupvalue(W, -1, n);
          if (!name) break;
          if (*name && std::strcmp(name, "_ENV") != 0) out.push_back(st.Describe(-1, name));
          lua_pop(W, 1);
        }
      }
    }
  }
  lua_settop(W, base);
  return out;
}

// Takes statements as well as expressions, and assignments to locals or upvalues reach the frame
// through EvalAt. The result is anchored by Describe, so it can be expanded after it is popped
// here.
DebugVariable ScriptDebugger::Evaluate(int frameId, const std::string& expression) {
  Stop& st = Stopped();
  auto [S, level] = st.Frame(frameId);
  lua_State* W = st.W();
  std::string error;
  if (!EvalAt(S, level, W, expression, false, error)) throw DebugError(error);
  DebugVariable v = st.Describe(-1, "");
  lua_pop(W, 1);
  return v;
}

// Evaluates the new text first, as an expression only, then stores it by the kind of container. A
// member of a table or object has no frame of its own, so its text is evaluated in the topmost
// script frame.
DebugVariable ScriptDebugger::SetVariable(int ref, const std::string& name,
                                          const std::string& value) {
  Stop& st = Stopped();
  if (ref < 1 || ref > static_cast<int>(st.containers.size()))
    throw DebugError("no variables " + std::to_string(ref));
  const Container c = st.containers[static_cast<size_t>(ref - 1)];
  auto [S, level] = st.Frame(c.kind == Container::Value ? 0 : c.frameId);
  lua_State* W = st.W();
  const int base = lua_gettop(W);
  std::string error;
  if (!EvalAt(S, level, W, value, true, error)) throw DebugError(error);
  const int v = base + 1;
  bool done = false;
  lua_Debug ar;
  if (c.kind == Container::Locals && lua_getstack(S, level, &ar)) {
    int found = 0;
    for (int n = 1;; ++n) {
      const char* local = lua_getlocal(S, &ar, n);
      if (!local) break;
      lua_pop(S, 1);
      // The search goes on to the last match, the innermost variable of that name, the same one
      // EvalAt reads.
      if (name == local) found = n;
    }
    if (found) {
      lua_pushvalue(W, v);
      lua_xmove(W, S, 1);
      lua_setlocal(S, &ar, found);
      done = true;
    }
  } else if (c.kind == Container::Upvalues && lua_getstack(S, level, &ar)) {
    lua_getinfo(S, "f", &ar);
    lua_xmove(S, W, 1);
    for (int n = 1;; ++n) {
      const char* up = lua_getupvalue(W, -1, n);
      if (!up) break;
      lua_pop(W, 1);
      if (name == up) {
        lua_pushvalue(W, v);
        lua_setupvalue(W, -2, n);
        done = true;
        break;
      }
    }
  } else if (c.kind == Container::Globals || c.kind == Container::Value) {
    if (c.kind == Container::Globals) {
      lua_pushglobaltable(W);
    } else {
      lua_rawgeti(W, LUA_REGISTRYINDEX, st.anchor);
      lua_rawgeti(W, -1, c.slot);
      lua_remove(W, -2);
    }
    const int target = lua_gettop(W);
    // "[3]" names an integer key, as Variables shows them.
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
      try {
        // stoll throws before anything is pushed, so exactly one key is on the stack whichever
        // branch ran.
        lua_pushinteger(W, std::stoll(name.substr(1, name.size() - 2)));
      } catch (const std::exception&) {
        lua_pushstring(W, name.substr(1, name.size() - 2).c_str());
      }
    } else {
      lua_pushstring(W, name.c_str());
    }
    // Tables are written raw, bypassing __newindex. Host objects go through SetField, so that the
    // class's setter runs and its error comes back as a DebugError.
    if (lua_type(W, target) == LUA_TTABLE) {
      lua_pushvalue(W, v);
      lua_rawset(W, target);
      done = true;
    } else {
      const int key = lua_gettop(W);
      lua_pushcfunction(W, &SetField);
      lua_pushvalue(W, target);
      lua_pushvalue(W, key);
      lua_pushvalue(W, v);
      if (lua_pcall(W, 3, 0, 0) != LUA_OK) {
        error = ErrorText(W, -1);
        lua_settop(W, base);
        throw DebugError(error);
      }
      done = true;
    }
  }
  // Reached when no variable has that name or the frame is gone.
  if (!done) {
    lua_settop(W, base);
    throw DebugError("no variable '" + name + "' there");
  }
  // Describes the evaluated value, not a fresh read, so a conversion made by an object's setter
  // does not show here.
  DebugVariable out = st.Describe(v, name);
  lua_settop(W, base);
  return out;
}

// Has to run before the environment's scripts, so that their coroutines are recorded and
// breakpoints work from the first line.
void ScriptDebugger::OnStateOpened(lua_State* L) {
  states_.push_back(L);
  if (enabled_ || host_) TrackCoroutines(L);
  if (!host_) return;
  Sync(L);
  if (stopOnAll_) WrapProtectedCalls(L);
}

void ScriptDebugger::OnStateClosed(lua_State* L) {
  states_.erase(std::remove(states_.begin(), states_.end(), L), states_.end());
  // The stepping thread may have been one of its coroutines (and may be gone already, so
  // it is not looked at): the step ends at the next line that runs anywhere.
  if (stepThread_) {
    stepThread_ = nullptr;
    // Next and StepOut wait for the stepping thread, which no longer exists, so they would never
    // end.
    if (step_ == Resume::Next || step_ == Resume::StepOut) step_ = Resume::StepIn;
  }
}

// Also acts without a host when the coroutine still carries the debugger's hook: Mask() is then 0
// and Sync removes it.
void ScriptDebugger::BeforeResume(lua_State* co) {
  if (host_ || lua_gethook(co) == &HookEntry) Sync(co);
}

void ScriptDebugger::OnError(lua_State* L, bool caught, const std::string& message) {
  // Errors raised by the debugger's own evaluations, or during a stop, do not start another one.
  if (!host_ || inHost_ || stopped_) return;
  if (caught ? !stopOnAll_ : !(stopOnUncaught_ || stopOnAll_)) return;
  // An error from a callback comes back to the script that called the host, and perhaps
  // out of that too: one error, one stop. It carries the first one's text, right after
  // the first stop went on.
  const auto now = std::chrono::steady_clock::now();
  // After a stop at "a.lua:3: boom", an error "call failed: a.lua:3: boom" within a second
  // contains the first text and is passed over. Each one passed over restarts the second, so a
  // long chain of callbacks still counts as one error.
  if (!caught && !lastUncaught_.empty() && message.find(lastUncaught_) != std::string::npos &&
      now - lastUncaughtAt_ < std::chrono::seconds(1)) {
    lastUncaughtAt_ = now;
    return;
  }
  StopHere(L, "exception", message);
  if (!caught) {
    lastUncaught_ = message;
    // The time is taken after the stop, which may have lasted minutes while the user looked
    // around.
    lastUncaughtAt_ = std::chrono::steady_clock::now();
  }
}

void ScriptDebugger::OnHook(lua_State* L, lua_Debug* ar) {
  // A thread that kept its hook after Detach loses it at its next event.
  if (!host_) {
    lua_sethook(L, nullptr, 0, 0);
    return;
  }
  if (inHost_ || stopped_) return;
  if (ar->event == LUA_HOOKCALL || ar->event == LUA_HOOKTAILCALL) {
    ScopeLines(L, 0);  // the function called
    return;
  }
  if (ar->event == LUA_HOOKRET) {
    ScopeLines(L, 1);  // the caller it returns to
    return;
  }
  if (ar->event != LUA_HOOKLINE) return;
  // The signal's flag is moved into pauseWanted_ and cleared, so one request causes one stop. A
  // pause takes precedence over a step or breakpoint on the same line.
  if (g_pauseAsked.exchange(false)) pauseWanted_ = true;
  if (pauseWanted_.exchange(false)) {
    StopHere(L, "pause", "");
    return;
  }
  // For a step from depth 3, StepIn stops at the next line in any thread, Next at depth 3 or less,
  // and StepOut at 2 or less; the last two count only lines of the stepping thread.
  if (step_ != Resume::Continue) {
    bool stop = step_ == Resume::StepIn;
    if (!stop && L == stepThread_) {
      const int d = Depth(L);
      stop = step_ == Resume::Next ? d <= stepDepth_ : d < stepDepth_;
    }
    if (stop) {
      StopHere(L, "step", "");
      return;
    }
  }
  // The line number is tested first because that is cheap; CheckBreakpoint then settles whether
  // the file matches. If nothing is left to stop for, the hook is taken off.
  if (lines_.count(ar->currentline))
    CheckBreakpoint(L, ar);
  else if (Mask() == 0)
    Sync(L);
}

// Prefers the path under which the client set its breakpoints, so both sides use one spelling. The
// lookup after BreakpointsOf cannot miss, since a non-null answer means the chunk is in the cache.
std::string ScriptDebugger::PathOf(const std::string& chunk) {
  if (!host_) return {};
  if (BreakpointsOf(chunk.c_str())) return chunkKeys_.find(std::string_view(chunk))->second;
  try {
    return host_->SourcePath(chunk);
  } catch (...) {
    return {};
  }
}

bool ScriptDebugger::HasBreakpointsAt(lua_State* L, int level) {
  lua_Debug ar;
  // A coroutine that has not started has no frame and so answers false; its first call event
  // decides then.
  if (!lua_getstack(L, level, &ar)) return false;
  lua_getinfo(L, "S", &ar);
  return BreakpointsOf(ar.source) != nullptr;
}

// Switches the line hook on when execution enters a function from a file with breakpoints, and off
// when it enters another, so other functions run without line events.
void ScriptDebugger::ScopeLines(lua_State* L, int level) {
  const int base = Mask();
  if (base != (LUA_MASKCALL | LUA_MASKRET)) {
    Sync(L);
    return;
  }
  const int want = base | (HasBreakpointsAt(L, level) ? LUA_MASKLINE : 0);
  if (lua_gethookmask(L) != want) lua_sethook(L, &HookEntry, want, 0);
}

// Needs a host, which the callers ensure. Only sources starting with "@", Lua's mark for files,
// can match. Misses are cached too, as an empty path, so the host is asked once per chunk until
// the breakpoints change.
const std::map<int, DebugBreakpoint>* ScriptDebugger::BreakpointsOf(const char* source) {
  if (!source || source[0] != '@') return nullptr;
  auto it = chunkKeys_.find(std::string_view(source));
  if (it == chunkKeys_.end()) {
    it = chunkKeys_.emplace(source, std::string()).first;
    std::string path;
    try {
      path = host_->SourcePath(source);
    } catch (...) {
    }
    if (!path.empty()) {
      const std::filesystem::path p = std::filesystem::path(path).lexically_normal();
      if (p.is_absolute()) {
        if (breakpoints_.count(p.string())) it->second = p.string();
      } else {
        // A relative path (an archive's source name) matches a breakpoint path ending in it.
        const std::string tail = "/" + p.string();
        // "ui/menu.lua" matches "/game/ui/menu.lua", but not "/game/gui/menu.lua", because the
        // tail starts with a slash. If several match, the last one visited is kept.
        for (const auto& [key, set] : breakpoints_)
          if (key == p.string() || key.ends_with(tail)) it->second = key;
      }
    }
  }
  if (it->second.empty()) return nullptr;
  auto found = breakpoints_.find(it->second);
  return found == breakpoints_.end() ? nullptr : &found->second;
}

// Called once the condition has held, so hits that failed it are not counted. A bare "5" means
// from the fifth hit on; "%3" lets hits 3, 6, 9 through.
bool ScriptDebugger::HitCountAllows(const std::string& key, const DebugBreakpoint& bp) {
  const int hits = ++hits_[key];
  if (bp.hitCondition.empty()) return true;
  std::string c = bp.hitCondition;
  c.erase(std::remove(c.begin(), c.end(), ' '), c.end());
  std::string op = ">=";
  // Two-character operators are tried first; otherwise ">=5" would be taken as ">" followed by the
  // unreadable "=5".
  for (const char* o : {">=", "<=", "==", ">", "<", "%"}) {
    if (c.starts_with(o)) {
      op = o;
      c = c.substr(std::strlen(o));
      break;
    }
  }
  int n = 0;
  try {
    n = std::stoi(c);
  } catch (const std::exception&) {
    return true;  // not understood: the breakpoint behaves as a plain one
  }
  if (op == ">=") return hits >= n;
  if (op == "<=") return hits <= n;
  if (op == "==") return hits == n;
  if (op == ">") return hits > n;
  if (op == "<") return hits < n;
  // The test for n > 0 comes first, to rule out a division by zero.
  return n > 0 && hits % n == 0;
}

// OnHook has matched the line number only. The order here is file and line, condition, hit count,
// and last either the log message or the stop.
void ScriptDebugger::CheckBreakpoint(lua_State* L, lua_Debug* ar) {
  lua_getinfo(L, "S", ar);
  const auto* set = BreakpointsOf(ar->source);
  if (!set) return;
  auto found = set->find(ar->currentline);
  if (found == set->end()) return;
  // A copy: serving the stop may replace the breakpoints.
  const DebugBreakpoint bp = found->second;
  const std::string key =
      chunkKeys_.find(std::string_view(ar->source))->second + ":" + std::to_string(bp.line);
  if (!bp.condition.empty()) {
    WorkThread work(L);
    std::string error;
    inHost_ = true;
    const bool ok = EvalAt(L, 0, work.W, bp.condition, true, error);
    inHost_ = false;
    const bool truthy = ok && lua_toboolean(work.W, -1);
    if (ok) lua_pop(work.W, 1);
    // A condition that fails to evaluate counts as false, so it does not stop the script.
    if (!truthy) return;
  }
  if (!HitCountAllows(key, bp)) return;
  if (!bp.logMessage.empty()) {
    // "{expr}" parts are evaluated at the line; "{{" and "}}" stand for braces.
    WorkThread work(L);
    std::string text;
    const std::string& m = bp.logMessage;
    inHost_ = true;
    // With x = 5, the message "x={x} {{ok}}" gives "x=5 {ok}". Doubled braces are tested first, or
    // "{{" would open an expression.
    for (size_t i = 0; i < m.size(); ++i) {
      if (m[i] == '{' && i + 1 < m.size() && m[i + 1] == '{') {
        text += '{';
        ++i;
      } else if (m[i] == '}' && i + 1 < m.size() && m[i + 1] == '}') {
        text += '}';
        ++i;
      } else if (m[i] == '{') {
        const size_t end = m.find('}', i);
        // A brace that is never closed is plain text, together with all that follows it.
        if (end == std::string::npos) {
          text += m.substr(i);
          break;
        }
        std::string error;
        if (EvalAt(L, 0, work.W, m.substr(i + 1, end - i - 1), true, error)) {
          text += PlainText(work.W, -1);
          lua_pop(work.W, 1);
        } else {
          text += "{" + error + "}";
        }
        i = end;
      } else {
        text += m[i];
      }
    }
    inHost_ = false;
    // An exception from the host must not travel through the Lua hook that is running here, so a
    // failed output is dropped.
    try {
      host_->Output(text + "\n");
    } catch (...) {
    }
    return;
  }
  StopHere(L, "breakpoint", "");
}

// Blocks the script inside its hook or error handler while the host serves the client; returning
// from here lets the script go on.
void ScriptDebugger::StopHere(lua_State* L, const std::string& reason, const std::string& text) {
  if (stopped_ || !host_) return;
  auto st = std::make_unique<Stop>();
  st->L = L;
  detail::EnvCore* core = detail::CoreOf(L);
  st->main = core && core->L ? core->L : L;
  // A thread that died of its error cannot run anything: the work thread then comes from
  // the main state, which is running again.
  st->work = std::make_unique<WorkThread>(lua_status(L) == LUA_OK ? L : st->main);
  // The anchor table lives in the registry, so clearing W's stack between requests does not lose
  // the kept values.
  lua_newtable(st->work->W);
  st->anchor = luaL_ref(st->work->W, LUA_REGISTRYINDEX);
  const int threadId = L == st->main ? 1 : 2;
  // Stored before the host is called, because its requests find the stop through stopped_.
  stopped_ = std::move(st);
  // The old step ends here, before the callback, so that ResumeWith can set a new one during it. A
  // host that returns without resuming thus simply continues.
  step_ = Resume::Continue;
  stepThread_ = nullptr;
  pauseWanted_ = false;
  g_pauseAsked = false;
  inHost_ = true;
  try {
    host_->Stopped(reason, threadId, text);
  } catch (...) {
  }
  inHost_ = false;
  // Has to come before the reset, which destroys the work thread whose base is used here.
  luaL_unref(stopped_->work->base, LUA_REGISTRYINDEX, stopped_->anchor);
  stopped_.reset();
  // Puts the hooks in line with the step and breakpoints chosen during the stop.
  SyncAll();
  // stopped_ is empty by now, so SyncAll may have missed a coroutine that was never recorded.
  Sync(L);
}

}  // namespace eh::script
