#include "script/LuaMain.h"

#include <lua.hpp>
#include "engine/Files.h"
#include "engine/Log.h"
#include "script/ProtobufLog.h"
#include "script/lua/LuaEnv.h"
#include "script/pbc/protobuf_c.h"

namespace eh::script {

engine::Routine LuaMain::InitLuaEnv(HostDictionaryPtr startParam, Delivered act) {
  // The main script's start requires most modules at once; a script run over the package
  // (InitGameModules alone) reads a few.
  inflateModulesAhead = true;
  co_await InitGameModules();
  // Always a table, empty when the hotfix stage passed nothing.
  auto params = startParam ? std::make_shared<HostDictionary>(*startParam)
                           : std::make_shared<HostDictionary>();
  luaenv->SetGlobal("hotfixParam", params);
  {
    // Modules the main script did not require at its start are read on demand later.
    struct Release {
      LuaMain& m;
      ~Release() {
        if (m.assetBundle) m.assetBundle->ReleaseInflatedAhead();
      }
    } release{*this};
    luaenv->DoString("require '" + loadLuaFileName + "'", "chunk");
  }
  // Read raw: a global the script did not set must not resolve to a host class by name.
  lua_State* L = luaenv->State();
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);  // +1
  lua_pushliteral(L, "MainValue");                      // +1
  lua_rawget(L, -2);                                    // key -> value
  std::shared_ptr<LuaMainValue> value;
  if (!lua_isnil(L, -1))
    value = std::make_shared<ScriptMainValue>(LuaTable(LuaRef::FromStack(L, -1)));
  lua_pop(L, 2);
  // Otherwise the game just sits there, with nothing in the log to say why.
  if (!value)
    engine::Log::Warning(
        "The main script set no MainValue: no frame, key or pause reaches the scripts");
  if (act) act(std::move(value));
}

engine::Routine LuaMain::InitGameModules() {
  co_await InitCodePath();
  Init3rdlibrary();
  luaenv->SetFunction("GetProtoFile", [this, life = Life()]() {
    if (life.expired()) return std::optional<Bytes>();
    auto bytes = ReadProtoFile();
    return bytes ? std::optional<Bytes>(Bytes(std::move(*bytes))) : std::optional<Bytes>();
  });
}

void LuaMain::Init3rdlibrary() {
  if (luaenv) luaenv->RegisterBuiltin("protobuf.c", &LuaMain::LoadProtobuf);
}

int LuaMain::LoadProtobuf(lua_State* L) {
  RouteProtobufLog();
  return luaopen_protobuf_c(L);
}

std::optional<std::string> LuaMain::ReadProtoFile() {
  // From a source folder, the file that the pack step would store as "proto.bytes".
  if (const auto source = SourceFolder(); !source.empty())
    return engine::files::TryReadFile((source / protoFileName).string());
  if (!assetBundle) return std::nullopt;
  return assetBundle->LoadText(protoFileName);
}

void LuaMain::UpdatePreSecond() {
  if (luaenv) luaenv->GcStep();
}

engine::Routine LuaHotfix::InitLuaEnv(std::string name) {
  co_await InitCodePath();
  luaenv->SetGlobal("hotfix", hotfix_);
  luaenv->SetGlobal("hotfixAppName", name);
  luaenv->DoString(std::string("require '") + loadHotfixFileName + "'", "chunk");
}

}  // namespace eh::script
