#include "script/LuaMain.h"

#include <lua.hpp>
#include "engine/Files.h"
#include "engine/Log.h"
#include "script/ProtobufLog.h"
#include "script/lua/ApiDocs.h"
#include "script/lua/LuaEnv.h"
#include "script/pbc/protobuf_c.h"

namespace eh::script {

namespace {

// The globals the two environments get beyond the bindings: set below by these names, and
// recorded for the script API reference from the same entries.
struct Global {
  const char* name;
  const char* kind;    // as ApiMember::kind
  const char* params;  // a function's, as ParseForm reads them
  const char* type;    // a value's type; a function's result
  const char* description;
};

constexpr Global kHotfixParam{
    "hotfixParam", "global", "", "table<string, boolean|number|string>",
    "The main script's start parameters: the table the last hotfix pass gave hotfix:Complete "
    "(empty when none); runHotfix is true after a second hotfix pass, or when the installed "
    "update is to be cleared."};
constexpr Global kGetProtoFile{
    "GetProtoFile", "function", "", "string?",
    "The package's proto.bytes (a serialized FileDescriptorSet for protobuf.c's register), or "
    "nil when the package has none."};
constexpr Global kMainValue{
    "MainValue", "script object", "", "MainValue",
    "The main script's object, which the module LuaMain assigns: the host calls its functions "
    "with it first. Without one no frame reaches the scripts."};
constexpr Global kHotfix{
    "hotfix", "global", "", "",
    "The hotfix stage's object (hotfix scripts only): hotfix:Complete(params) ends the pass, "
    "params going on to the main script as hotfixParam (or, with runHotfix = true from the "
    "first pass, to a second pass)."};
constexpr Global kHotfixAppName{
    "hotfixAppName", "global", "", "string",
    "Which hotfix pass runs (hotfix scripts only): \"Hotfix\" for the first, \"ReHotfix\" for "
    "the second one the first asked for."};

// What the host calls on MainValue (ScriptMainValue), each with the table first.
constexpr Global kMainValueHooks[] = {
    {"Update", "method", "dt: number", "",
     "Once a frame, with the seconds since the previous frame."},
    {"OnKeyBack", "method", "", "", "In a frame where the back key went down, before Update."},
    {"OnApplicationPause", "method", "paused: boolean", "",
     "When the application goes to the background (true) or comes back (false)."},
    {"OnApplicationQuit", "method", "", "", "When the application is about to quit."},
    {"OnDisable", "method", "", "", "When the application host is disabled (teardown begins)."},
    {"UnInit", "method", "", "",
     "When the application host is destroyed, before the environment closes."},
};

ApiMember Record(const Global& g, const std::string& type = {}) {
  ApiMember m;
  m.name = g.name;
  m.kind = g.kind;
  m.description = g.description;
  if (m.kind == "function" || m.kind == "method")
    m.forms.push_back(ParseForm(g.params, g.type));
  else
    m.type = type.empty() ? g.type : type;
  return m;
}

}  // namespace

void LuaMain::RecordGlobals(ApiDocs& docs) {
  docs.AddGlobal(Record(kHotfixParam));
  docs.AddGlobal(Record(kGetProtoFile));
  docs.AddGlobal(Record(kMainValue));
  ApiTable main{kMainValue.type,
                "script object",
                "What the main script's MainValue holds: the functions the host calls on it.",
                {}};
  for (const Global& h : kMainValueHooks) main.members.push_back(Record(h));
  docs.AddTable(std::move(main));
  ApiTable pb{"protobuf.c",
              "module",
              "What `require \"protobuf.c\"` returns: Protocol Buffers for scripts "
              "(docs/protobuf.md).",
              {}};
  for (const pbc::ModuleFunction& f : pbc::ModuleFunctions()) {
    ApiMember m;
    m.name = f.name;
    m.kind = "function";
    m.description = f.description;
    m.forms.push_back(ParseForm(f.params, f.result));
    pb.members.push_back(std::move(m));
  }
  docs.AddTable(std::move(pb));
}

void LuaHotfix::RecordGlobals(ApiDocs& docs, const std::string& hotfixType) {
  docs.AddGlobal(Record(kHotfix, hotfixType));
  docs.AddGlobal(Record(kHotfixAppName));
}

engine::Routine LuaMain::InitLuaEnv(HostDictionaryPtr startParam, Delivered act) {
  // The main script's start requires most modules at once; a script run over the package
  // (InitGameModules alone) reads a few.
  inflateModulesAhead = true;
  co_await InitGameModules();
  // Always a table, empty when the hotfix stage passed nothing.
  auto params = startParam ? std::make_shared<HostDictionary>(*startParam)
                           : std::make_shared<HostDictionary>();
  luaenv->SetGlobal(kHotfixParam.name, params);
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
  lua_pushstring(L, kMainValue.name);                   // +1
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
  luaenv->SetFunction(kGetProtoFile.name, [this, life = Life()]() {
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
  luaenv->SetGlobal(kHotfix.name, hotfix_);
  luaenv->SetGlobal(kHotfixAppName.name, name);
  luaenv->DoString(std::string("require '") + loadHotfixFileName + "'", "chunk");
}

}  // namespace eh::script
