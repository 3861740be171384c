// The hotfix stage: a separate script environment whose scripts bring the installed
// scripts up to date and then call hotfix:Complete(params).
// Thread: frame loop only.
#pragma once

#include <memory>

#include "engine/HostDictionary.h"
#include "engine/Object.h"
#include "engine/Routine.h"
#include "script/LuaMain.h"

namespace eh::boot {

class HotFixMain : public engine::Component {
  EH_COMPONENT(HotFixMain)
 public:
  // The stage component that started last.
  static HotFixMain* Instance() { return instance_; }

  void Start() override;
  void OnDestroy() override;
  void BeginComplete(engine::HostDictionaryPtr hotfixParam);

 private:
  engine::Routine internalHotfixComplete(engine::HostDictionaryPtr hotfixParam);
  // Warns every kCompleteWarningSeconds of frame clock until Complete is called.
  engine::Routine WatchForComplete();

  static constexpr int kCompleteWarningSeconds = 10;
  bool completing_ = false;

  std::unique_ptr<script::LuaHotfix> lua;
  static inline HotFixMain* instance_ = nullptr;
};

}  // namespace eh::boot
