// The application host: starts the main script environment, keeps the script object the
// main script delivers, and forwards every frame, the back key, disable, destroy, pause
// and quit to it. Runs the environment's collection step about once a second.
//
// Thread: frame loop only.
#pragma once

#include <memory>

#include "engine/HostDictionary.h"
#include "engine/Object.h"
#include "script/LuaMain.h"

namespace eh::boot {

class App : public engine::Component {
  EH_COMPONENT(App)
 public:
  static inline App* Instance = nullptr;
  // Set by the hand-off before Start runs.
  engine::HostDictionaryPtr luaParam;

  void Start() override;
  void Update() override;
  void OnDisable() override;
  void OnDestroy() override;
  void OnApplicationPause(bool pause) override;
  void OnApplicationQuit() override;
  void UpdatePreSecond();

  // For tests and tools.
  script::LuaMain* LuaMainEnv() const { return luaMain.get(); }
  script::LuaMainValue* MainScriptValue() const { return luaMainValue.get(); }
  float PendingDuration() const { return duration; }

 private:
  std::unique_ptr<script::LuaMain> luaMain;
  std::shared_ptr<script::LuaMainValue> luaMainValue;
  float duration = 0;
};

}  // namespace eh::boot
