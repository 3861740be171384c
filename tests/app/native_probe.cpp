// A real native Lua module for the module-source tests: if a host ever opened it, the
// require would succeed and return this text.
#include <lua.hpp>

extern "C" {

__attribute__((visibility("default"))) int luaopen_stray(lua_State* L) {
  lua_pushliteral(L, "native stray loaded");
  return 1;
}

__attribute__((visibility("default"))) int luaopen_sub_stray(lua_State* L) {
  lua_pushliteral(L, "native sub.stray loaded");
  return 1;
}
}
