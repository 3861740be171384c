// Lua glue of CollectionsHelper and Helper. Lists are sequence tables, maps are tables; a
// "sequence" is a sequence table, a FindAll result, or an iterator: a function answering
// the next element (nil at the end) or an enumerator (MoveNext/Current) consumed from where
// it stands. An element's text form is tostring's.
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "script/lua/Bind.h"
#include "script/lua/LuaEnv.h"
#include "util/CollectionsHelper.h"
#include "util/lua/UtilBinding.h"

namespace eh::util {
namespace {

using script::LuaFunction;
using script::LuaRef;
using script::LuaTable;

struct CollectionsHelperTag {};
struct HelperTag {};

// ---- protected steps: Lua may raise in them (__lt, __tostring, __index), which must not
// unwind through C++ frames.

std::string PopError(lua_State* L) {
  std::string msg =
      lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "error in a script value";
  lua_pop(L, 1);
  return msg;
}

int LessThunk(lua_State* L) {
  lua_pushboolean(L, lua_compare(L, 1, 2, LUA_OPLT));
  return 1;
}
int TextThunk(lua_State* L) {
  luaL_tolstring(L, 1, nullptr);
  return 1;
}

bool Less(const LuaRef& a, const LuaRef& b) {
  lua_State* L = a.State();
  lua_pushcfunction(L, &LessThunk);
  a.Push(L);
  b.Push(L);
  if (lua_pcall(L, 2, 1, 0) != LUA_OK) throw std::runtime_error(PopError(L));
  bool r = lua_toboolean(L, -1);
  lua_pop(L, 1);
  return r;
}

std::string Text(lua_State* L, const LuaRef& v) {
  lua_pushcfunction(L, &TextThunk);
  v.Push(L);
  if (lua_pcall(L, 1, 1, 0) != LUA_OK) throw std::runtime_error(PopError(L));
  size_t n = 0;
  const char* s = lua_tolstring(L, -1, &n);
  std::string out(s, n);
  lua_pop(L, 1);
  return out;
}

LuaRef At(lua_State* L, const LuaTable& t, lua_Integer i) {
  t.Push(L);
  lua_rawgeti(L, -1, i);
  LuaRef v = LuaRef::FromStack(L, -1);
  lua_pop(L, 2);
  return v;
}

lua_Integer Length(lua_State* L, const LuaTable& t) {
  t.Push(L);
  lua_Integer n = static_cast<lua_Integer>(lua_rawlen(L, -1));
  lua_pop(L, 1);
  return n;
}

LuaTable NeedTable(LuaTable t, const char* op, const char* what) {
  if (!t.IsValid())
    throw std::invalid_argument(std::string(op) + ": " + what + " (a table) expected, got nil");
  return t;
}
LuaFunction NeedFunction(LuaFunction f, const char* op) {
  if (!f.IsValid()) throw std::invalid_argument(std::string(op) + ": a function expected, got nil");
  return f;
}

// ---- FindAll

class FindAllSequence : public std::enable_shared_from_this<FindAllSequence> {
 public:
  FindAllSequence(LuaTable source, LuaFunction math)
      : source_(std::move(source)), math_(std::move(math)) {}
  const LuaTable& Source() const { return source_; }
  const LuaFunction& Math() const { return math_; }

 private:
  LuaTable source_;
  LuaFunction math_;
};

// One enumeration: walks the source from its first element, reading its length afresh
// at every step so that it sees changes.
class FindAllEnumerator {
 public:
  explicit FindAllEnumerator(std::shared_ptr<const FindAllSequence> seq) : seq_(std::move(seq)) {}
  bool MoveNext() {
    lua_State* L = seq_->Source().State();
    if (!L) throw std::runtime_error("FindAll: the environment is gone");
    while (next_ <= Length(L, seq_->Source())) {
      LuaRef v = At(L, seq_->Source(), next_++);
      if (seq_->Math().Call<bool>(v)) {
        current_ = std::move(v);
        return true;
      }
    }
    current_ = LuaRef();
    return false;
  }
  const LuaRef& Current() const { return current_; }

 private:
  std::shared_ptr<const FindAllSequence> seq_;
  lua_Integer next_ = 1;
  LuaRef current_;
};

// Calls each(element) over a sequence in any of the scripts' forms.
template <class F>
void ForEach(const LuaRef& seq, const char* op, F each) {
  lua_State* L = seq.State();
  if (!L) throw std::invalid_argument(std::string(op) + ": a sequence expected, got nil");
  seq.Push(L);
  const int type = lua_type(L, -1);
  auto* fa = script::detail::IsObjectOf(L, -1, &script::detail::ClassOf<FindAllSequence>())
                 ? script::Stack<FindAllSequence*>::Get(L, -1)
                 : nullptr;
  auto* en = script::detail::IsObjectOf(L, -1, &script::detail::ClassOf<FindAllEnumerator>())
                 ? script::Stack<FindAllEnumerator*>::Get(L, -1)
                 : nullptr;
  lua_pop(L, 1);
  if (fa) {
    FindAllEnumerator e(fa->shared_from_this());
    while (e.MoveNext()) each(e.Current());
  } else if (en) {
    while (en->MoveNext()) each(en->Current());
  } else if (type == LUA_TFUNCTION) {
    seq.Push(L);
    LuaFunction fn = LuaFunction::FromStack(L, -1);
    lua_pop(L, 1);
    for (;;) {
      LuaRef v = fn.Call<LuaRef>();
      if (!v.IsValid()) break;
      each(v);
    }
  } else if (type == LUA_TTABLE) {
    seq.Push(L);
    LuaTable t = LuaTable::FromStack(L, -1);
    lua_pop(L, 1);
    if (t.HasFunction("MoveNext")) {  // an enumerator of the scripts' own
      while (t.CallMethod<bool>("MoveNext")) each(t.Get<LuaRef>("Current"));
    } else {
      const lua_Integer n = Length(L, t);
      for (lua_Integer i = 1; i <= n; ++i) each(At(L, t, i));
    }
  } else {
    throw std::invalid_argument(std::string(op) + ": a sequence expected, got " +
                                luaL_typename(L, -1));
  }
}

LuaRef Best(const LuaRef& values, const LuaFunction& func, bool max, const char* op) {
  LuaRef best;
  bool first = true;
  ForEach(values, op, [&](const LuaRef& e) {
    if (first) {
      best = e.Clone();
      first = false;
      return;
    }
    LuaRef kb = func.Call<LuaRef>(best), ke = func.Call<LuaRef>(e);
    if (max ? Less(kb, ke) : Less(ke, kb)) best = e.Clone();
  });
  return best;
}

using Builder = script::ClassBuilder<CollectionsHelperTag>;

void ListsAndMaps(Builder& b) {
  b.StaticMethod(
       "RemoveUntil",
       [](LuaTable list, LuaFunction predicate) {
         list = NeedTable(std::move(list), "RemoveUntil", "a list");
         predicate = NeedFunction(std::move(predicate), "RemoveUntil");
         lua_State* L = list.State();
         const lua_Integer n = Length(L, list);
         lua_Integer k = 0;
         while (k < n && predicate.Call<bool>(At(L, list, k + 1))) ++k;
         if (k == 0) return;
         // One range removal: the rest moves down by k, the tail is cleared.
         list.Push(L);
         for (lua_Integer i = k + 1; i <= n; ++i) {
           lua_rawgeti(L, -1, i);
           lua_rawseti(L, -2, i - k);
         }
         for (lua_Integer i = n - k + 1; i <= n; ++i) {
           lua_pushnil(L);
           lua_rawseti(L, -2, i);
         }
         lua_pop(L, 1);
       },
       "Removes from the front of the list the longest run of elements for which "
       "the function answers true, in one removal.")
      .StaticMethod(
          "SafeAdd",
          [](LuaTable map, LuaRef key, LuaRef value) {
            map = NeedTable(std::move(map), "SafeAdd", "a map");
            if (!key.IsValid()) throw std::invalid_argument("SafeAdd: the key is nil");
            lua_State* L = map.State();
            map.Push(L);
            key.Push(L);
            bool present = lua_rawget(L, -2) != LUA_TNIL;
            lua_pop(L, 1);
            if (!present) {
              key.Push(L);
              value.Push(L);
              lua_rawset(L, -3);
            }
            lua_pop(L, 1);
            return !present;
          },
          "Adds the pair and answers true when the key is absent; else false, the "
          "map unchanged.")
      .StaticMethod(
          "TryGetValue",
          [](LuaTable map, LuaRef key) {
            map = NeedTable(std::move(map), "TryGetValue", "a map");
            lua_State* L = map.State();
            if (!key.IsValid()) return LuaRef();
            map.Push(L);
            key.Push(L);
            lua_rawget(L, -2);
            LuaRef v = LuaRef::FromStack(L, -1);
            lua_pop(L, 2);
            return v;
          },
          "The value under the key, or nil.");
}

void Sequences(Builder& b) {
  b.StaticMethod(
       "JoinToString",
       [](LuaRef value, const std::string& separator) {
         std::string out;
         out.reserve(1024);
         bool first = true;
         lua_State* L = value.State();
         ForEach(value, "JoinToString", [&](const LuaRef& e) {
           if (!first) out += separator;
           first = false;
           out += Text(L, e);
         });
         return out;
       },
       "The elements' text forms (tostring) joined with the separator; \"\" for none. "
       "Takes a sequence table, a FindAll result or an iterator (consumed).")
      .StaticMethod(
          "MaxElement",
          [](LuaRef values, LuaFunction func) {
            func = NeedFunction(std::move(func), "MaxElement");
            return Best(values, func, true, "MaxElement");
          },
          "The element whose key (the function's answer) is greatest, the first of equal "
          "ones; nil for none.")
      .StaticMethod(
          "MinElement",
          [](LuaRef values, LuaFunction func) {
            func = NeedFunction(std::move(func), "MinElement");
            return Best(values, func, false, "MinElement");
          },
          "The element whose key is smallest, the first of equal ones; nil for none.")
      .StaticMethod(
          "FindAll",
          [](LuaTable source, LuaFunction math) {
            return std::make_shared<FindAllSequence>(
                NeedTable(std::move(source), "FindAll", "a list"),
                NeedFunction(std::move(math), "FindAll"));
          },
          "A lazy sequence of the list's elements for which the function answers true; each "
          "enumeration walks the list afresh.");
}

// The FindAll result and its enumerations.
void BindFindAllSequence(script::LuaEnv& env) {
  using script::BindClass;
  BindClass<FindAllSequence>(env, "CollectionsHelper.FindAllSequence")
      .Method(
          "GetEnumerator",
          [](const std::shared_ptr<FindAllSequence>& s) {
            return std::make_shared<FindAllEnumerator>(s);
          },
          "A new enumeration from the first element.")
      .Method(
          "Iterate",
          [](const std::shared_ptr<FindAllSequence>& s) {
            auto e = std::make_shared<FindAllEnumerator>(s);
            // A generic for calls it with its state and control values, unused here.
            return std::function<LuaRef(LuaRef, LuaRef)>(
                [e](LuaRef, LuaRef) { return e->MoveNext() ? e->Current().Clone() : LuaRef(); });
          },
          "An iterator for a generic for: `for v in seq:Iterate() do`.")
      .Method(
          "ToTable",
          [](const std::shared_ptr<FindAllSequence>& s) {
            std::vector<LuaRef> out;
            FindAllEnumerator e(s);
            while (e.MoveNext()) out.push_back(e.Current().Clone());
            return out;
          },
          "The elements as a new sequence table.");
}

void BindFindAllEnumerator(script::LuaEnv& env) {
  using script::BindClass;
  BindClass<FindAllEnumerator>(env, "CollectionsHelper.FindAllEnumerator")
      .Method("MoveNext", &FindAllEnumerator::MoveNext,
              "Steps to the next element; false at the end.")
      .Property(
          "Current", [](const FindAllEnumerator& e) { return e.Current().Clone(); },
          "The element stepped to.")
      .Method(
          "Reset",
          [](FindAllEnumerator&) -> void {
            throw std::logic_error("FindAll: Reset is not supported");
          },
          "Not supported: an error.");
}

}  // namespace

void BindCollectionsHelper(script::LuaEnv& env) {
  auto b = script::BindClass<CollectionsHelperTag>(env, "CollectionsHelper");
  ListsAndMaps(b);
  Sequences(b);
  BindFindAllSequence(env);
  BindFindAllEnumerator(env);
}

void BindHelper(script::LuaEnv& env) {
  using script::BindClass;
  // One form per count, so the callback gets exactly the arguments passed (a nil given
  // counts; none is made up): scripts can see select('#', ...).
  BindClass<HelperTag>(env, "Helper")
      .StaticOverloads(
          "InvokeAction", "Calls the function with the arguments (0 to 4) when it is set.",
          [](LuaFunction act) {
            if (act.IsValid()) act.Call<void>();
          },
          [](LuaFunction act, LuaRef p1) {
            if (act.IsValid()) act.Call<void>(p1);
          },
          [](LuaFunction act, LuaRef p1, LuaRef p2) {
            if (act.IsValid()) act.Call<void>(p1, p2);
          },
          [](LuaFunction act, LuaRef p1, LuaRef p2, LuaRef p3) {
            if (act.IsValid()) act.Call<void>(p1, p2, p3);
          },
          [](LuaFunction act, LuaRef p1, LuaRef p2, LuaRef p3, LuaRef p4) {
            if (act.IsValid()) act.Call<void>(p1, p2, p3, p4);
          })
      .StaticOverloads(
          "InvokeFunc",
          "The function's result for the arguments (0 to 4), or nil when it is not set.",
          [](LuaFunction act) { return act.IsValid() ? act.Call<LuaRef>() : LuaRef(); },
          [](LuaFunction act, LuaRef p1) {
            return act.IsValid() ? act.Call<LuaRef>(p1) : LuaRef();
          },
          [](LuaFunction act, LuaRef p1, LuaRef p2) {
            return act.IsValid() ? act.Call<LuaRef>(p1, p2) : LuaRef();
          },
          [](LuaFunction act, LuaRef p1, LuaRef p2, LuaRef p3) {
            return act.IsValid() ? act.Call<LuaRef>(p1, p2, p3) : LuaRef();
          },
          [](LuaFunction act, LuaRef p1, LuaRef p2, LuaRef p3, LuaRef p4) {
            return act.IsValid() ? act.Call<LuaRef>(p1, p2, p3, p4) : LuaRef();
          });
}

}  // namespace eh::util
