// Byte-string arguments read in place, for glue whose Stack specialisation takes a payload
// without copying it (zero bytes included).
//
// Thread: frame loop only.
#pragma once

#include <lua.hpp>
#include <optional>
#include <string_view>

namespace eh::script::detail {

// The bytes of the string at idx, valid while it stays on the stack (for the host call);
// nullopt for anything else, numbers included: a number is no payload.
inline std::optional<std::string_view> StringBytesAt(lua_State* L, int idx) noexcept {
  if (lua_type(L, idx) != LUA_TSTRING) return std::nullopt;
  size_t n = 0;
  const char* s = lua_tolstring(L, idx, &n);
  return std::string_view(s, n);
}

}  // namespace eh::script::detail
