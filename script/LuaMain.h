// The main script's environment: the archive and loader, the built-in module
// "protobuf.c", the globals "hotfixParam" and "GetProtoFile", then require 'LuaMain'
// and the script object left in the global "MainValue".
//
// Thread: frame loop only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/HostDictionary.h"
#include "engine/Routine.h"
#include "script/HotfixObject.h"
#include "script/LuaMainBase.h"
#include "script/LuaMainValue.h"

struct lua_State;

namespace eh::script {

class ApiDocs;

class LuaMain : public LuaMainBase {
 public:
  explicit LuaMain(ScriptPaths paths) : LuaMainBase(std::move(paths)) {}
  using Delivered = std::function<void(std::shared_ptr<LuaMainValue>)>;

  engine::Routine InitLuaEnv(engine::HostDictionaryPtr startParam, Delivered act);
  // What the main script finds of its package, without running it: the module loader
  // (archive or source folder), "protobuf.c" and "GetProtoFile". InitLuaEnv starts with
  // it; script tests (`emberhost script --package`) run only this.
  engine::Routine InitGameModules();
  void Init3rdlibrary();
  static int LoadProtobuf(lua_State* L);
  // The archive's "proto.bytes", or nullopt when it has none (or no archive loaded).
  std::optional<std::string> ReadProtoFile();
  // One collection step of the environment, if it exists.
  void UpdatePreSecond();
  // For the script API reference: the globals above, MainValue's functions the host calls,
  // and the module "protobuf.c".
  static void RecordGlobals(ApiDocs& docs);

 private:
  static constexpr const char* protoFileName = "proto.bytes";
};

class LuaHotfix : public LuaMainBase {
 public:
  LuaHotfix(std::shared_ptr<HotfixObject> hotfix, ScriptPaths paths)
      : LuaMainBase(std::move(paths)), hotfix_(std::move(hotfix)) {}
  // Loads the code, sets "hotfix" and "hotfixAppName" (name), requires the entry module.
  engine::Routine InitLuaEnv(std::string name);
  // For the script API reference: "hotfix" (whose script type, the start-up chain's bound
  // class, is hotfixType) and "hotfixAppName".
  static void RecordGlobals(ApiDocs& docs, const std::string& hotfixType);

 private:
  static constexpr const char* loadHotfixFileName = "Hotfix.LuaHotfixMain";
  std::shared_ptr<HotfixObject> hotfix_;
};

}  // namespace eh::script
