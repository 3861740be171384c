// The object the hotfix scripts receive as the global "hotfix".
// Thread: frame loop only.
#pragma once

#include "engine/HostDictionary.h"
#include "script/HotfixObject.h"

namespace eh::boot {

class HotfixMethod final : public script::HotfixObject {
 public:
  // Ends the current hotfix pass; the stage tears down one frame later. Only the first
  // call of a pass counts: a second one is ignored with a warning.
  void Complete(engine::HostDictionaryPtr value);
  // False inside the engine's editor, true on a device.
  static bool Enable();

 private:
  bool completed_ = false;
};

}  // namespace eh::boot
