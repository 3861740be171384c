#include "script/lua/Syntax.h"

#include <lua.hpp>

#include <memory>

namespace eh::script {

std::optional<std::string> SyntaxError(std::string_view code, const std::string& displayName) {
  std::unique_ptr<lua_State, decltype(&lua_close)> L(luaL_newstate(), &lua_close);
  if (!L) return std::string(displayName + ": out of memory");
  // Lua cuts chunk names at 60 bytes; a one-letter name is put back whole afterwards.
  if (luaL_loadbufferx(L.get(), code.data(), code.size(), "=?", "t") == LUA_OK) return std::nullopt;
  const char* msg = lua_tostring(L.get(), -1);
  std::string text = msg ? msg : "?: cannot compile";
  if (text.starts_with("?:")) text.replace(0, 1, displayName);
  return text;
}

}  // namespace eh::script
