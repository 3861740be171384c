#include "script/lua/Bind.h"

#include <string>

#include "script/lua/BindingRegistry.h"

namespace eh::script::detail {

// ---- errors

int RecordException(lua_State* L, const char* name, CallKind kind) noexcept {
  EnvCore* core = CoreOf(L);
  core->pendingWhere = true;
  core->pendingTraceback.clear();
  try {
    try {
      throw;
    } catch (const ArgumentCountError& e) {
      const int self = kind == CallKind::Method || kind == CallKind::Constructor ? 1 : 0;
      std::string n = name ? name : "?";
      // A constructor is worded as the constructors' dispatcher words it: the class, and
      // the most it takes.
      constexpr std::string_view kNew = ".new";
      if (kind == CallKind::Constructor && n.size() > kNew.size() && n.ends_with(kNew))
        n.resize(n.size() - kNew.size());
      core->pendingError = "too many arguments to '" + n + "' (" + std::to_string(e.given - self) +
                           " given, takes " + (kind == CallKind::Constructor ? "at most " : "") +
                           std::to_string(e.taken - self) + ")";
    } catch (const ConversionError& e) {
      std::string n = name ? name : "?";
      const bool shifted = kind == CallKind::Method || kind == CallKind::Constructor;
      if (kind == CallKind::Property)
        core->pendingError = "bad value for '" + n + "' (" + e.Detail() + ")";
      else if (kind == CallKind::Method && e.Index() == 1)
        core->pendingError = "bad self to '" + n + "' (" + e.Detail() + ")";
      else
        core->pendingError = "bad argument #" +
                             std::to_string(shifted ? e.Index() - 1 : e.Index()) + " to '" + n +
                             "' (" + e.Detail() + ")";
    } catch (const LuaError& e) {
      // Raised by script code further in (a callback that failed): it carries its own
      // position, as an error passing through a Lua call does. One without a traceback never
      // ran script code (a disposed environment): the host's own error, placed like the rest.
      core->pendingError = e.Message();
      core->pendingWhere = e.Traceback().empty();
      core->pendingTraceback = e.Traceback();
    } catch (const std::exception& e) {
      core->pendingError = e.what();
    } catch (...) {
      core->pendingError = "unknown host exception";
    }
  } catch (...) {
    core->pendingError.clear();  // out of memory while composing: raise an empty message
    core->pendingTraceback.clear();
  }
  return -1;
}

void ThrowArgumentCount(lua_State* L, int taken) {
  throw ArgumentCountError{lua_gettop(L), taken};
}

const char* UpvalueName(lua_State* L) noexcept {
  if (const char* s = lua_tostring(L, lua_upvalueindex(2))) return s;
  // A light C function has no upvalues: the name recorded for the one running.
  lua_Debug ar;
  if (!lua_checkstack(L, 1) || !lua_getstack(L, 0, &ar) || !lua_getinfo(L, "f", &ar)) return "?";
  lua_CFunction f = lua_tocfunction(L, -1);
  lua_pop(L, 1);
  const auto& names = CoreOf(L)->lightNames;
  auto it = names.find(f);
  return it != names.end() ? it->second.c_str() : "?";
}

bool NameLightFunction(lua_State* L, lua_CFunction f, const char* name) {
  auto [it, fresh] = CoreOf(L)->lightNames.emplace(f, name);
  return fresh || it->second == name;
}

namespace {
int Dispatch(lua_State* L);
int ConstructDispatch(lua_State* L);

// The level luaL_where reports for a host error: the caller of the bound function, past
// the overload dispatcher when the function is one of its forms.
int CallerLevel(lua_State* L) {
  int level = 1;
  lua_Debug ar;
  while (lua_getstack(L, level, &ar) && lua_getinfo(L, "f", &ar)) {
    lua_CFunction f = lua_tocfunction(L, -1);
    lua_pop(L, 1);
    if (f != &Dispatch && f != &ConstructDispatch) break;
    ++level;
  }
  return level;
}
}  // namespace

void RaisePending(lua_State* L) {
  EnvCore* core = CoreOf(L);
  const bool where = core->pendingWhere;
  core->pendingWhere = false;
  if (where) luaL_where(L, CallerLevel(L));  // "chunk:line: " of the calling line, or ""
  lua_pushlstring(L, core->pendingError.data(), core->pendingError.size());
  core->pendingError.clear();
  if (where) lua_concat(L, 2);
  // Raised from here, the error's traceback would begin at this host function: the frames
  // of the script error it passes on are kept with the message, for ErrorTraceback.
  core->carriedTraceback.swap(core->pendingTraceback);
  core->pendingTraceback.clear();
  core->carriedMessage.clear();
  if (!core->carriedTraceback.empty()) {
    size_t n = 0;
    const char* s = lua_tolstring(L, -1, &n);
    try {
      core->carriedMessage.assign(s, n);
    } catch (...) {
      core->carriedTraceback.clear();  // out of memory: the outer frames alone
    }
  }
  lua_error(L);
  __builtin_unreachable();
}

void ThrowReplacedUpvalue(lua_State* L) {
  throw std::runtime_error(std::string("'") + UpvalueName(L) +
                           "' cannot run: a script replaced its upvalue");
}

void CheckAlive(lua_State* L, int idx) {
  ObjectBox* b = ToBox(L, idx);
  if (b && b->cls->isAlive && !b->cls->isAlive(b->ptr)) ThrowDestroyed(L, b);
}

void ThrowDestroyed(lua_State* L, const ObjectBox* b) {
  throw std::runtime_error("attempt to use a destroyed " + ClassNameOf(L, b->cls));
}

namespace {

const char* KeyName(lua_State* L, int idx) {
  return lua_type(L, idx) == LUA_TSTRING ? lua_tostring(L, idx) : "?";
}

[[gnu::always_inline]] inline AccessorHeader* ToAccessor(lua_State* L, int idx) {
  auto* h = static_cast<AccessorHeader*>(lua_touserdata(L, idx));
  if (!h || !CoreOf(L)->arena.Holds(h, sizeof(AccessorHeader))) return nullptr;
  return h->magic == AccessorHeader::kMagic && h->self == h ? h : nullptr;
}

// Runs an accessor; the class name is upvalue 2 and the key is at index 2 (named only in
// errors). Stack as the accessor expects.
template <bool set>
int RunAccessor(lua_State* L, AccessorHeader* h) {
  int n;
  try {
    if constexpr (set)
      n = h->set(L, h);
    else
      n = h->get(L, h);
  } catch (...) {
    std::string full;
    try {
      full = std::string(UpvalueName(L)) + "." + KeyName(L, 2);
    } catch (...) {
    }
    n = RecordException(L, full.c_str(), CallKind::Property);
  }
  if (n < 0) RaisePending(L);
  return n;
}

// The closures below look members up in tables held as upvalues, which a script can
// replace (debug.setupvalue). lua_gettable rather than lua_rawget: on a table without a
// metatable it is the same lookup, and on whatever else a script put there it raises an
// ordinary error (or runs that value's metamethods) instead of reading a non-table as a
// table, with no extra check on the way. What it answers is only used once ToAccessor has
// recognised it.
int RaiseReplaced(lua_State* L) {
  return luaL_error(L, "a metamethod of %s cannot run: a script replaced its upvalue",
                    UpvalueName(L));
}

// Instance __index once the class has properties. Upvalues: members, class name.
// Methods come back after one lookup; only a light userdata can be a property.
int InstanceIndex(lua_State* L) {
  lua_pushvalue(L, 2);
  if (lua_gettable(L, lua_upvalueindex(1)) != LUA_TLIGHTUSERDATA) return 1;  // a method, or nil
  AccessorHeader* h = ToAccessor(L, -1);
  if (!h) return 1;
  return RunAccessor<false>(L, h);
}

// Instance and class __newindex. Upvalues: the accessors (the members table for
// instances, the statics for classes), the class name and, for classes, the table of
// static methods and constants. Only writable properties and fields take a value: the
// class table itself stays empty, so assigning a static method reaches this as well.
int NewIndex(lua_State* L) {
  lua_pushvalue(L, 2);
  int t = lua_gettable(L, lua_upvalueindex(1));
  if (t == LUA_TLIGHTUSERDATA) {
    if (AccessorHeader* h = ToAccessor(L, -1)) [[likely]] {
      if (!h->set)
        return luaL_error(L, "property '%s' of %s is read-only", KeyName(L, 2), UpvalueName(L));
      return RunAccessor<true>(L, h);
    }
  }
  const int methods = lua_upvalueindex(3);
  int u = lua_type(L, methods);
  if (u == LUA_TTABLE) {
    lua_pop(L, 1);
    lua_pushvalue(L, 2);
    t = lua_rawget(L, methods);
  } else if (u != LUA_TNONE) {
    return RaiseReplaced(L);
  }
  const char* key = KeyName(L, 2);
  if (t == LUA_TFUNCTION)
    return luaL_error(L, "cannot assign to method '%s' of %s", key, UpvalueName(L));
  if (t != LUA_TNIL)
    return luaL_error(L, "cannot assign to constant '%s' of %s", key, UpvalueName(L));
  return luaL_error(L, "%s has no member '%s'", UpvalueName(L), key);
}

// __index of the static methods table: static properties. Upvalues: statics, class name.
int StaticIndex(lua_State* L) {
  lua_pushvalue(L, 2);
  if (lua_gettable(L, lua_upvalueindex(1)) != LUA_TLIGHTUSERDATA) return 1;
  AccessorHeader* h = ToAccessor(L, -1);
  if (!h) return 1;
  return RunAccessor<false>(L, h);
}

int BoxGc(lua_State* L) {
  if (ObjectBox* b = ToBox(L, 1)) {
    b->magic = 0;  // a box resurrected by another finalizer no longer converts
    b->~ObjectBox();
  }
  return 0;
}

int BoxToString(lua_State* L) {
  ObjectBox* b = ToBox(L, 1);
  lua_pushfstring(L, "%s: %p", lua_tostring(L, lua_upvalueindex(1)), b ? b->ptr : nullptr);
  return 1;
}

int BoxEq(lua_State* L) {
  ObjectBox* a = ToBox(L, 1);
  ObjectBox* b = ToBox(L, 2);
  lua_pushboolean(L, a && b && a->ptr == b->ptr);
  return 1;
}

// Upvalues: the OverloadSet, the name, the table of form functions (in the set's order).
int Dispatch(lua_State* L) {
  const OverloadSet* set = HeldAt<OverloadSet>(L, lua_upvalueindex(1));
  if (!set) return luaL_error(L, "'%s' cannot run: a script replaced its upvalue", UpvalueName(L));
  const int n = lua_gettop(L);
  if (n > set->most) {
    const int self = set->method ? 1 : 0;
    return luaL_error(L, "too many arguments to '%s' (%d given, takes at most %d)", UpvalueName(L),
                      n - self, set->most - self);
  }
  lua_geti(L, lua_upvalueindex(3), set->Pick(L, n) + 1);  // checked like the lookups above
  lua_insert(L, 1);
  lua_call(L, n, LUA_MULTRET);
  return lua_gettop(L);
}

int ConstructDispatch(lua_State* L) {
  lua_remove(L, 1);  // the class table
  return Dispatch(L);
}

// __index of _G and of namespace tables: binds lazy classes on first use.
// Upvalue 1: the namespace prefix ("" for _G).
int LazyIndex(lua_State* L);

void PushNamespaceMeta(lua_State* L, const std::string& prefix) {
  lua_createtable(L, 0, 1);
  lua_pushlstring(L, prefix.data(), prefix.size());
  lua_pushcclosure(L, &LazyIndex, 1);
  lua_setfield(L, -2, "__index");
}

// Pushes the namespace table for a dotted path, creating the missing levels.
void PushNamespace(lua_State* L, const std::string& path) {
  lua_pushglobaltable(L);
  size_t start = 0;
  while (start < path.size()) {
    size_t dot = path.find('.', start);
    std::string seg =
        path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    lua_pushlstring(L, seg.data(), seg.size());
    if (lua_rawget(L, -2) != LUA_TTABLE) {
      lua_pop(L, 1);
      lua_newtable(L);
      PushNamespaceMeta(L, path.substr(0, dot));
      lua_setmetatable(L, -2);
      lua_pushlstring(L, seg.data(), seg.size());
      lua_pushvalue(L, -2);
      lua_rawset(L, -4);
    }
    lua_remove(L, -2);
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
}

int LazyIndex(lua_State* L) {
  if (lua_type(L, 2) != LUA_TSTRING) return 0;
  if (lua_type(L, lua_upvalueindex(1)) != LUA_TSTRING)
    return luaL_error(L, "the global lookup cannot run: a script replaced its upvalue");
  int n;
  try {
    std::string prefix = lua_tostring(L, lua_upvalueindex(1));
    std::string full = prefix.empty() ? lua_tostring(L, 2) : prefix + "." + lua_tostring(L, 2);
    LuaEnv* env = LuaEnv::From(L);
    n = 0;
    if (env && BindingRegistry::BindLazyName(*env, full)) {
      n = 1;
    } else if (BindingRegistry::HasLazyNamespace(full)) {
      PushNamespace(L, full);
      lua_pop(L, 1);
      n = 1;
    }
  } catch (...) {
    n = RecordException(L, "global lookup", CallKind::Function);
  }
  if (n < 0) RaisePending(L);
  if (n == 0) return 0;
  lua_pushvalue(L, 2);
  lua_rawget(L, 1);
  return 1;
}

ClassEnv& EnvOf(lua_State* L, const ClassInfo* cls) {
  return CoreOf(L)->classes.at(cls);
}

// Switches the instances' __index from the members table to the C function.
void UseAccessorIndex(lua_State* L, ClassEnv& ce) {
  if (ce.accessorIndex) return;
  ce.accessorIndex = true;
  lua_rawgeti(L, LUA_REGISTRYINDEX, ce.metaRef);
  lua_rawgeti(L, LUA_REGISTRYINDEX, ce.membersRef);
  lua_pushstring(L, ce.name.c_str());
  lua_pushcclosure(L, &InstanceIndex, 2);
  lua_setfield(L, -2, "__index");
  lua_pop(L, 1);
}

}  // namespace

void EnsureNamespace(lua_State* L, const std::string& path) {
  EH_LUA_STACK_CHECK(L, 0);
  PushNamespace(L, path);
  lua_pop(L, 1);
}

void InstallLazyLookup(lua_State* L) {
  EH_LUA_STACK_CHECK(L, 0);
  lua_pushglobaltable(L);
  PushNamespaceMeta(L, "");
  lua_setmetatable(L, -2);
  lua_pop(L, 1);
}

void BeginClass(LuaEnv& env, const ClassInfo* cls, const std::string& name) {
  lua_State* L = env.State();
  EH_LUA_STACK_CHECK(L, 0);
  EnvCore* core = CoreOf(L);
  if (core->classes.count(cls)) return;
  ClassEnv ce;
  ce.name = name;

  lua_newtable(L);  // members
  lua_pushvalue(L, -1);
  ce.membersRef = luaL_ref(L, LUA_REGISTRYINDEX);

  lua_createtable(L, 0, 8);  // members, metatable
  lua_pushstring(L, name.c_str());
  lua_setfield(L, -2, "__name");
  lua_pushvalue(L, -2);
  lua_setfield(L, -2, "__index");  // methods only so far: a plain table lookup
  lua_pushvalue(L, -2);
  lua_pushstring(L, name.c_str());
  lua_pushcclosure(L, &NewIndex, 2);
  lua_setfield(L, -2, "__newindex");
  lua_pushcfunction(L, &BoxGc);
  lua_setfield(L, -2, "__gc");
  lua_pushstring(L, name.c_str());
  lua_pushcclosure(L, &BoxToString, 1);
  lua_setfield(L, -2, "__tostring");
  lua_pushcfunction(L, &BoxEq);
  lua_setfield(L, -2, "__eq");
  ce.metaRef = luaL_ref(L, LUA_REGISTRYINDEX);
  lua_pop(L, 1);

  // Static methods and constants are found by plain table lookups (class table, then its
  // __index table), so a call pays no C function for the lookup; only static properties
  // go through StaticIndex.
  lua_newtable(L);  // statics
  lua_pushvalue(L, -1);
  ce.staticsRef = luaL_ref(L, LUA_REGISTRYINDEX);
  lua_newtable(L);  // statics, methods
  lua_createtable(L, 0, 1);
  lua_pushvalue(L, -3);
  lua_pushstring(L, name.c_str());
  lua_pushcclosure(L, &StaticIndex, 2);
  lua_setfield(L, -2, "__index");
  lua_setmetatable(L, -2);
  lua_pushvalue(L, -1);
  ce.methodsRef = luaL_ref(L, LUA_REGISTRYINDEX);
  lua_newtable(L);  // statics, methods, class table
  lua_createtable(L, 0, 3);
  lua_pushstring(L, name.c_str());
  lua_setfield(L, -2, "__name");
  lua_pushvalue(L, -3);
  lua_setfield(L, -2, "__index");
  lua_pushvalue(L, -4);
  lua_pushstring(L, name.c_str());
  lua_pushvalue(L, -5);
  lua_pushcclosure(L, &NewIndex, 3);
  lua_setfield(L, -2, "__newindex");
  lua_setmetatable(L, -2);
  lua_remove(L, -2);  // statics, class table
  lua_pushvalue(L, -1);
  ce.classRef = luaL_ref(L, LUA_REGISTRYINDEX);

  size_t dot = name.rfind('.');
  std::string leaf = dot == std::string::npos ? name : name.substr(dot + 1);
  if (dot == std::string::npos)
    lua_pushglobaltable(L);
  else
    PushNamespace(L, name.substr(0, dot));  // statics, class, namespace
  lua_pushstring(L, leaf.c_str());
  lua_pushvalue(L, -3);
  lua_rawset(L, -3);
  lua_pop(L, 3);

  core->classes.emplace(cls, std::move(ce));
  core->byType[cls->type] = cls;
  core->unboundTypes.erase(cls->type);
}

void AddMember(lua_State* L, const ClassInfo* cls, std::string_view name) {
  ClassEnv& ce = EnvOf(L, cls);
  bool accessor = ToAccessor(L, -1) != nullptr;
  lua_rawgeti(L, LUA_REGISTRYINDEX, ce.membersRef);  // value, members
  lua_pushlstring(L, name.data(), name.size());
  lua_pushvalue(L, -3);
  lua_rawset(L, -3);
  lua_pop(L, 2);
  if (accessor) UseAccessorIndex(L, ce);
}

void AddStatic(lua_State* L, const ClassInfo* cls, std::string_view name) {
  ClassEnv& ce = EnvOf(L, cls);
  bool accessor = ToAccessor(L, -1) != nullptr;
  lua_rawgeti(L, LUA_REGISTRYINDEX, accessor ? ce.staticsRef : ce.methodsRef);
  lua_pushlstring(L, name.data(), name.size());
  lua_pushvalue(L, -3);
  lua_rawset(L, -3);
  lua_pop(L, 2);
}

void AddMeta(lua_State* L, const ClassInfo* cls, std::string_view name) {
  ClassEnv& ce = EnvOf(L, cls);
  lua_rawgeti(L, LUA_REGISTRYINDEX, ce.metaRef);
  lua_pushlstring(L, name.data(), name.size());
  lua_pushvalue(L, -3);
  lua_rawset(L, -3);
  lua_pop(L, 2);
}

void AddConstructor(lua_State* L, const ClassInfo* cls, OverloadForm form) {
  ClassEnv& ce = EnvOf(L, cls);  // fn, direct
  const bool first = ce.ctorSetRef == LUA_NOREF;
  if (first) {
    OverloadSet set;
    PushBound(L, std::move(set));  // fn, direct, set
    ce.ctorSetRef = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_newtable(L);  // fn, direct, fns
    ce.ctorFnsRef = luaL_ref(L, LUA_REGISTRYINDEX);
  }
  lua_rawgeti(L, LUA_REGISTRYINDEX, ce.classRef);
  lua_getmetatable(L, -1);  // fn, direct, class, classmeta
  if (first) {
    // One constructor: the class's __call is that constructor itself.
    lua_pushvalue(L, -3);
  } else {
    // Several: the dispatcher picks among the forms.
    lua_rawgeti(L, LUA_REGISTRYINDEX, ce.ctorSetRef);
    lua_pushstring(L, ce.name.c_str());
    lua_rawgeti(L, LUA_REGISTRYINDEX, ce.ctorFnsRef);
    lua_pushcclosure(L, &ConstructDispatch, 3);
  }
  lua_setfield(L, -2, "__call");
  lua_pop(L, 3);                                     // fn
  lua_rawgeti(L, LUA_REGISTRYINDEX, ce.ctorSetRef);  // fn, set
  HeldAt<OverloadSet>(L, -1)->Add(form);
  lua_rawgeti(L, LUA_REGISTRYINDEX, ce.ctorFnsRef);  // fn, set, fns
  lua_pushvalue(L, -3);
  lua_rawseti(L, -2, static_cast<lua_Integer>(lua_rawlen(L, -2) + 1));
  lua_pop(L, 3);
}

void PushOverloadSet(lua_State* L, OverloadSet set, const std::string& name) {
  const int count = static_cast<int>(set.forms.size());
  const int first = lua_gettop(L) - count + 1;
  lua_createtable(L, count, 0);  // fns..., fns
  for (int i = 0; i < count; ++i) {
    lua_pushvalue(L, first + i);
    lua_rawseti(L, -2, i + 1);
  }
  PushBound(L, std::move(set));  // fns..., fns, set
  lua_pushstring(L, name.c_str());
  lua_rotate(L, -3, 2);  // fns..., set, name, fns
  lua_pushcclosure(L, &Dispatch, 3);
  lua_replace(L, first);
  lua_settop(L, first);
}

int OverloadSet::Pick(lua_State* L, int n) const noexcept {
  // Forms taking n or more, fewest first; stop at the first count that has a match.
  int fallback = -1;
  int candidates = 0;
  for (const OverloadForm& f : forms) candidates += f.arity >= n;
  for (int count = n; count <= most; ++count) {
    int first = -1;
    for (size_t i = 0; i < forms.size(); ++i)
      if (forms[i].arity == count) {
        first = static_cast<int>(i);
        break;
      }
    if (first < 0) continue;
    if (fallback < 0) fallback = first;
    if (candidates == 1) return first;  // the only one: its own conversion decides
    for (bool loose : {false, true})
      for (size_t i = static_cast<size_t>(first); i < forms.size(); ++i)
        if (forms[i].arity == count && forms[i].match(L, loose)) return static_cast<int>(i);
  }
  return fallback;
}

void AddBase(LuaEnv& env, const ClassInfo* cls, const ClassInfo* base, std::type_index baseType,
             void* (*up)(void*)) {
  lua_State* L = env.State();
  EH_LUA_STACK_CHECK(L, 0);
  EnvCore* core = CoreOf(L);
  if (!core->classes.count(base)) BindingRegistry::BindLazyType(env, baseType);
  if (!core->classes.count(base))
    throw std::runtime_error("base class " + std::string(base->cppName) + " of " +
                             ClassNameOf(L, cls) + " is not bound");
  ClassEnv& ce = EnvOf(L, cls);
  for (const BaseLink& b : ce.bases)
    if (b.base == base) return;
  ce.bases.push_back({base, up});

  // Copy the base's members the class does not define itself.
  ClassEnv& be = EnvOf(L, base);
  bool accessors = be.accessorIndex;
  lua_rawgeti(L, LUA_REGISTRYINDEX, ce.membersRef);
  lua_rawgeti(L, LUA_REGISTRYINDEX, be.membersRef);  // mine, base
  lua_pushnil(L);
  while (lua_next(L, -2)) {  // mine, base, key, value
    lua_pushvalue(L, -2);
    if (lua_rawget(L, -5) == LUA_TNIL) {
      lua_pop(L, 1);
      lua_pushvalue(L, -2);
      lua_insert(L, -2);  // mine, base, key, key, value
      lua_rawset(L, -5);
    } else {
      lua_pop(L, 2);
    }
  }
  lua_pop(L, 2);
  if (accessors) UseAccessorIndex(L, ce);
}

}  // namespace eh::script::detail
