// Fuzz target for the conversion of the hotfix scripts' parameter table into the host
// dictionary that outlives their environment. Input: a small program that fills a Lua
// table; each entry is one op byte (low 3 bits: the key's kind, next 3: the value's kind,
// top bit: give the table a metatable) followed by the bytes of that key and value.
//
// The conversion keeps exactly the string-keyed booleans, numbers and strings, sorted by
// key, warns once for each entry it drops, runs no script code (the metatable's methods
// abort), leaves the stack as it was, and what it pushes converts back to the same
// dictionary without a warning.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include <lua.hpp>

#include "fuzz/FuzzCheck.h"
#include "script/lua/HostHooks.h"
#include "script/lua/HostValue.h"

namespace {

using eh::script::HostDictionary;
using eh::script::HostValue;

// The binding's warning lines (a dropped entry), counted through its log hook.
size_t g_warnings = 0;
void CountWarning(eh::script::HostLogLevel level, std::string_view) noexcept {
  if (level == eh::script::HostLogLevel::Warning) ++g_warnings;
}
lua_State* g_L = nullptr;

int Forbidden(lua_State*) {
  std::abort();
}
int Plain(lua_State*) {
  return 0;
}

class Reader {
 public:
  Reader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  bool empty() const { return n_ == 0; }
  uint8_t Byte() {
    if (n_ == 0) return 0;
    --n_;
    return *p_++;
  }
  uint64_t Bits(size_t bytes) {
    uint64_t v = 0;
    for (size_t i = 0; i < bytes; ++i) v = (v << 8) | Byte();
    return v;
  }
  std::string Text() {
    const size_t len = std::min<size_t>(Byte() % 24, n_);
    std::string s(reinterpret_cast<const char*>(p_), len);
    p_ += len;
    n_ -= len;
    return s;
  }

 private:
  const uint8_t* p_;
  size_t n_;
};

// Pushes one key or value of the given kind; false (nothing pushed) when that kind
// cannot be a key.
bool Push(lua_State* L, Reader& r, int kind, bool asKey) {
  switch (kind) {
    case 0: {
      const std::string s = r.Text();
      lua_pushlstring(L, s.data(), s.size());
      return true;
    }
    case 1:  // small and full-width integers
      lua_pushinteger(L, static_cast<lua_Integer>(r.Byte() & 1 ? r.Bits(8) : r.Bits(1)));
      return true;
    case 2: {  // any double: NaN, infinities, -0.0, integral values
      const uint64_t bits = r.Bits(8);
      double d;
      std::memcpy(&d, &bits, sizeof d);
      if (asKey && std::isnan(d)) return false;  // not a valid table key
      lua_pushnumber(L, d);
      return true;
    }
    case 3:
      lua_pushboolean(L, r.Byte() & 1);
      return true;
    case 4:
      lua_newtable(L);
      return true;
    case 5:
      lua_pushcfunction(L, Plain);
      return true;
    case 6:
      lua_newuserdatauv(L, 1, 0);
      return true;
    default:  // nil: removes the entry as a value, no key at all
      if (asKey) return false;
      lua_pushnil(L);
      return true;
  }
}

void SetForbiddenMetatable(lua_State* L, int t) {
  lua_createtable(L, 0, 6);
  for (const char* m : {"__index", "__newindex", "__pairs", "__len", "__tostring", "__eq"}) {
    lua_pushcfunction(L, Forbidden);
    lua_setfield(L, -2, m);
  }
  lua_setmetatable(L, t);
}

bool SameValue(const HostValue& a, const HostValue& b) {
  if (std::holds_alternative<double>(a) && std::holds_alternative<double>(b)) {
    const double x = std::get<double>(a), y = std::get<double>(b);
    return (std::isnan(x) && std::isnan(y)) || std::memcmp(&x, &y, sizeof x) == 0;
  }
  return a == b;
}

bool Same(const HostDictionary& a, const HostDictionary& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a.entries()[i].first != b.entries()[i].first ||
        !SameValue(a.entries()[i].second, b.entries()[i].second))
      return false;
  return true;
}

// The table's own value for a kept entry, read raw, as the dictionary should hold it.
bool MatchesTable(lua_State* L, int t, const std::string& key, const HostValue& v) {
  lua_pushlstring(L, key.data(), key.size());
  lua_rawget(L, t);
  bool ok = false;
  switch (lua_type(L, -1)) {
    case LUA_TBOOLEAN:
      ok = SameValue(v, HostValue(static_cast<bool>(lua_toboolean(L, -1))));
      break;
    case LUA_TNUMBER:
      ok = lua_isinteger(L, -1)
               ? SameValue(v, HostValue(static_cast<int64_t>(lua_tointeger(L, -1))))
               : SameValue(v, HostValue(static_cast<double>(lua_tonumber(L, -1))));
      break;
    case LUA_TSTRING: {
      size_t n = 0;
      const char* s = lua_tolstring(L, -1, &n);
      ok = SameValue(v, HostValue(std::string(s, n)));
      break;
    }
    default:
      break;
  }
  lua_pop(L, 1);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  eh::script::SetHostHooks({.log = &CountWarning});
  g_L = luaL_newstate();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lua_State* L = g_L;
  lua_settop(L, 0);
  lua_newtable(L);
  const int t = lua_gettop(L);
  bool withMetatable = false;
  Reader r(data, size);
  while (!r.empty()) {
    const uint8_t op = r.Byte();
    withMetatable = withMetatable || (op & 0x80);
    if (!Push(L, r, op & 7, true)) continue;
    if (!Push(L, r, (op >> 3) & 7, false)) {
      lua_pop(L, 1);
      continue;
    }
    lua_rawset(L, t);
  }
  if (withMetatable) SetForbiddenMetatable(L, t);

  size_t entries = 0;
  lua_pushnil(L);
  while (lua_next(L, t)) {
    ++entries;
    lua_pop(L, 1);
  }

  const size_t warnedBefore = g_warnings;
  const HostDictionary d = eh::script::HostDictionaryFromLua(L, t);
  FUZZ_CHECK(lua_gettop(L) == t);
  FUZZ_CHECK(d.size() + (g_warnings - warnedBefore) == entries);
  for (size_t i = 0; i < d.size(); ++i) {
    const auto& [key, value] = d.entries()[i];
    FUZZ_CHECK(i == 0 || d.entries()[i - 1].first < key);
    FUZZ_CHECK(MatchesTable(L, t, key, value));
  }

  const size_t warnedMid = g_warnings;
  eh::script::PushHostDictionary(L, d);
  FUZZ_CHECK(lua_gettop(L) == t + 1 && lua_istable(L, -1));
  const HostDictionary again = eh::script::HostDictionaryFromLua(L, -1);
  FUZZ_CHECK(g_warnings == warnedMid);
  FUZZ_CHECK(Same(d, again));
  lua_settop(L, 0);
  return 0;
}
