#include "engine/lua/PrintToLog.h"

#include <lua.hpp>

#include <string_view>

#include "engine/Log.h"
#include "script/lua/LuaEnv.h"

namespace eh::script {
namespace {

// No exception may cross the Lua frames above.
void WriteLine(std::string_view text) noexcept {
  try {
    engine::Log::Info(text);
  } catch (...) {
  }
}

int Print(lua_State* L) {
  const int n = lua_gettop(L);
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  for (int i = 1; i <= n; ++i) {
    if (i > 1) luaL_addchar(&b, '\t');
    luaL_tolstring(L, i, nullptr);  // may call __tostring, which may raise
    luaL_addvalue(&b);
  }
  luaL_pushresult(&b);
  size_t len = 0;
  const char* s = lua_tolstring(L, -1, &len);
  WriteLine(std::string_view(s, len));
  return 0;
}

}  // namespace

void BindPrintToLog(LuaEnv& env) {
  lua_State* L = env.State();
  lua_pushcfunction(L, &Print);
  lua_setglobal(L, "print");
}

}  // namespace eh::script
