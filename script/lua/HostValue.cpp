/*
 * Copies a script table into plain host values and back, so the entries hold nothing that belongs
 * to the Lua state they came from. Reading walks the table once, drops what has no plain form,
 * such as nested tables and functions, and sorts what is left. Pushing builds a fresh table from
 * such entries.
 */
#include "script/lua/HostValue.h"

#include <lua.hpp>

#include <algorithm>

#include "script/lua/HostHooks.h"

namespace eh::script {

using Entry = HostDictionary::Entry;

HostDictionary HostDictionaryFromLua(lua_State* L, int idx) {
  // A relative index such as -1 would point at the wrong slot once the loop pushes its key and
  // value.
  idx = lua_absindex(L, idx);
  std::vector<Entry> found;
  lua_pushnil(L);
  while (lua_next(L, idx)) {  // key -2, value -1
    if (lua_type(L, -2) != LUA_TSTRING) {
      std::string key = luaL_typename(L, -2);
      if (lua_type(L, -2) == LUA_TNUMBER) {
        lua_pushvalue(L, -2);  // converted on a copy, so lua_next keeps its key intact
        key = lua_tostring(L, -1);
        lua_pop(L, 1);
      }
      HostLog(HostLogLevel::Warning,
              "Hotfix parameter with key " + key + " dropped: keys must be strings");
      // Only the value goes; lua_next needs the key left on top to find the next entry.
      lua_pop(L, 1);
      continue;
    }
    size_t n = 0;
    const char* k = lua_tolstring(L, -2, &n);
    std::string key(k, n);
    switch (lua_type(L, -1)) {
      case LUA_TBOOLEAN:
        found.emplace_back(std::move(key), static_cast<bool>(lua_toboolean(L, -1)));
        break;
      case LUA_TNUMBER:
        // The number's subtype is kept: 3 is stored as int64_t 3, 3.0 as a double, and each is
        // pushed back as the same subtype.
        if (lua_isinteger(L, -1))
          found.emplace_back(std::move(key), static_cast<int64_t>(lua_tointeger(L, -1)));
        else
          found.emplace_back(std::move(key), static_cast<double>(lua_tonumber(L, -1)));
        break;
      case LUA_TSTRING: {
        size_t len = 0;
        const char* s = lua_tolstring(L, -1, &len);
        found.emplace_back(std::move(key), std::string(s, len));
        break;
      }
      default:
        HostLog(HostLogLevel::Warning, "Hotfix parameter " + key + " dropped: a " +
                                           luaL_typename(L, -1) +
                                           " value cannot leave its environment");
    }
    lua_pop(L, 1);
  }
  std::sort(found.begin(), found.end(),
            [](const Entry& a, const Entry& b) { return a.first < b.first; });
  return HostDictionary(std::move(found));
}

void PushHostDictionary(lua_State* L, const HostDictionary& d) {
  lua_createtable(L, 0, static_cast<int>(d.size()));
  for (const auto& [k, v] : d) {
    // The visitor pushes nothing for a null, so without this skip lua_rawset would run one value
    // short.
    if (std::holds_alternative<std::monostate>(v)) continue;
    lua_pushlstring(L, k.data(), k.size());
    std::visit(
        [L](const auto& x) {
          using X = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<X, bool>)
            lua_pushboolean(L, x);
          else if constexpr (std::is_same_v<X, int64_t>)
            lua_pushinteger(L, x);
          else if constexpr (std::is_same_v<X, double>)
            lua_pushnumber(L, x);
          else if constexpr (std::is_same_v<X, std::string>)
            lua_pushlstring(L, x.data(), x.size());
        },
        v);
    lua_rawset(L, -3);
  }
}

}  // namespace eh::script
