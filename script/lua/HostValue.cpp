#include "script/lua/HostValue.h"

#include <lua.hpp>

#include <algorithm>

#include "engine/Log.h"

namespace eh::script {

void HostDictionary::Set(std::string key, HostValue value) {
  for (auto& e : entries_)
    if (e.first == key) {
      e.second = std::move(value);
      return;
    }
  entries_.emplace_back(std::move(key), std::move(value));
}

const HostValue* HostDictionary::Find(std::string_view key) const {
  for (const auto& e : entries_)
    if (e.first == key) return &e.second;
  return nullptr;
}

bool HostDictionary::Remove(std::string_view key) {
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.first == key; });
  if (it == entries_.end()) return false;
  entries_.erase(it);
  return true;
}

std::optional<bool> HostDictionary::GetBool(std::string_view key) const {
  const HostValue* v = Find(key);
  if (v && std::holds_alternative<bool>(*v)) return std::get<bool>(*v);
  return std::nullopt;
}

HostDictionary HostDictionary::FromLua(lua_State* L, int idx) {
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
      engine::Log::Warning("Hotfix parameter with key " + key + " dropped: keys must be strings");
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
        engine::Log::Warning("Hotfix parameter " + key + " dropped: a " + luaL_typename(L, -1) +
                             " value cannot leave its environment");
    }
    lua_pop(L, 1);
  }
  std::sort(found.begin(), found.end(), [](const Entry& a, const Entry& b) { return a.first < b.first; });
  HostDictionary d;
  d.entries_ = std::move(found);
  return d;
}

void HostDictionary::PushTo(lua_State* L) const {
  lua_createtable(L, 0, static_cast<int>(entries_.size()));
  for (const auto& [k, v] : entries_) {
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
