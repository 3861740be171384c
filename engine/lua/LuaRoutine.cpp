#include "engine/lua/LuaRoutine.h"

#include <cmath>
#include <string>

#include "script/lua/Bind.h"
#include "script/lua/Debugger.h"
#include "script/lua/Interrupt.h"
#include "script/lua/LuaEnv.h"

namespace eh::script {

engine::WaitSpec WaitSpecFromLua(lua_State* L, int idx) {
  if (lua_isnoneornil(L, idx)) return engine::NextFrame{};
  if (detail::ObjectBox* b = detail::ToBox(L, idx)) {
    if (void* p = detail::CastBox(L, b, &detail::ClassOf<WaitObject>()))
      return static_cast<WaitObject*>(p)->spec;
    if (void* p = detail::CastBox(L, b, &detail::ClassOf<engine::AsyncWork>()))
      return engine::WaitAsync{
          std::shared_ptr<engine::AsyncWork>(b->owner, static_cast<engine::AsyncWork*>(p))};
  }
  detail::ThrowExpected(L, idx, "wait object");
}

bool TableSteps::MoveNext() {
  return table_.CallMethod<bool>("MoveNext");
}
engine::WaitSpec TableSteps::Current() {
  return table_.CallMethod<engine::WaitSpec>("Current");
}
void TableSteps::Reset() {
  table_.CallMethod("Reset");
}

CoroutineSteps::CoroutineSteps(LuaFunction fn) : fn_(std::move(fn)) {}

bool CoroutineSteps::MoveNext() {
  lua_State* L = fn_.State();
  if (!L) detail::ThrowDisposed();
  EH_LUA_STACK_CHECK(L, 0);
  bool first = !thread_.IsValid();
  if (first) {
    if (finished_) return false;
    lua_State* co = lua_newthread(L);
    thread_ = LuaRef::FromStack(L, -1);
    lua_pop(L, 1);
    fn_.Push(co);
  }
  thread_.Push(L);
  lua_State* co = lua_tothread(L, -1);
  lua_pop(L, 1);  // the reference keeps it alive
  // The resume counts from the state that runs now (the routine that started this one,
  // when routines nest), not from the main state: resuming from the main state would
  // start the C-call count afresh at every level, and nesting would go on until the C
  // stack ran out. Counted this way, it ends with Lua's own "C stack overflow".
  detail::EnvCore* core = detail::CoreOf(L);
  lua_State* outer = core->runningRoutine;
  core->runningRoutine = co;
  int nres = 0;
  int st;
  {
    detail::ResumingScope resuming(co);  // a quit signal reaches the routine's own code
    ScriptDebugger::Instance().BeforeResume(co);
    engine::CreatorScope creator(core->creatorTag);
    st = lua_resume(co, outer ? outer : L, 0, &nres);
  }
  core->runningRoutine = outer;
  if (st == LUA_YIELD) {
    current_ = nres > 0 ? LuaRef::FromStack(co, -1) : LuaRef();
    lua_pop(co, nres);
    return true;
  }
  current_.Reset();
  finished_ = true;
  if (st == LUA_OK) {
    lua_pop(co, nres);
    thread_.Reset();
    return false;
  }
  if (lua_touserdata(co, -1) == detail::ExitSentinel()) {
    thread_.Reset();
    throw ScriptExit();
  }
  size_t n = 0;
  const char* m = lua_tolstring(co, -1, &n);
  std::string msg = m ? std::string(m, n) : std::string("(error object is not a string)");
  // The routine's stack is still whole: an attached debugger stops on it.
  ScriptDebugger::Instance().OnError(co, false, msg);
  PushErrorTraceback(L, co, msg, 0);
  std::string tb = lua_tostring(L, -1);
  lua_pop(L, 1);
  thread_.Reset();
  throw LuaError(std::move(msg), std::move(tb));
}

engine::WaitSpec CoroutineSteps::Current() {
  lua_State* L = fn_.State();
  if (!L) detail::ThrowDisposed();
  int base = lua_gettop(L);
  current_.Push(L);
  try {
    engine::WaitSpec w = WaitSpecFromLua(L, -1);
    lua_settop(L, base);
    return w;
  } catch (const ConversionError& e) {
    lua_settop(L, base);
    // The routine is still suspended at its yield: name that line, as an error raised
    // there would, so the author finds the bad value.
    std::string where;
    std::string tb;
    thread_.Push(L);
    lua_State* co = lua_tothread(L, -1);
    lua_pop(L, 1);
    if (co && lua_status(co) == LUA_YIELD) {
      lua_Debug ar;
      for (int level = 0; lua_getstack(co, level, &ar); ++level) {
        lua_getinfo(co, "Sl", &ar);
        if (ar.currentline > 0) {
          where = std::string(ar.short_src) + ":" + std::to_string(ar.currentline) + ": ";
          break;
        }
      }
      luaL_traceback(L, co, nullptr, 0);
      tb = lua_tostring(L, -1);
      lua_settop(L, base);
    }
    throw LuaError(where + e.what(), std::move(tb));
  } catch (...) {
    lua_settop(L, base);
    throw;
  }
}

std::string CoroutineSteps::Traceback() const {
  lua_State* L = fn_.State();
  if (!L || !thread_.IsValid()) return {};
  EH_LUA_STACK_CHECK(L, 0);
  thread_.Push(L);  // +1
  lua_State* co = lua_tothread(L, -1);
  lua_pop(L, 1);  // the reference keeps it alive
  if (!co || lua_status(co) != LUA_YIELD) return {};
  luaL_traceback(L, co, nullptr, 0);  // +1
  std::string tb = lua_tostring(L, -1);
  lua_pop(L, 1);
  return tb;
}

void CoroutineSteps::Reset() {
  thread_.Reset();
  current_.Reset();
  finished_ = false;
}

std::shared_ptr<engine::RoutineSteps> Stack<std::shared_ptr<engine::RoutineSteps>>::Get(
    lua_State* L, int idx) {
  switch (lua_type(L, idx)) {
    case LUA_TNIL:
    case LUA_TNONE:
      return nullptr;
    case LUA_TTABLE:
      return std::make_shared<TableSteps>(LuaTable::FromStack(L, idx));
    case LUA_TFUNCTION:
      return std::make_shared<CoroutineSteps>(LuaFunction::FromStack(L, idx));
    default:
      detail::ThrowExpected(L, idx, "function or steps table");
  }
}

}  // namespace eh::script
