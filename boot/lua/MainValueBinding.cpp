// Binds Game.Type.ConstValue (boot/MainValue.h) when first named.
// Thread: registration on any thread; the binder on the frame loop.
#include "boot/MainValue.h"
#include "boot/lua/BootBinders.h"
#include "script/lua/Bind.h"

namespace eh::boot {

void AddConstValueBinding() {
  script::AddLazyClass<ConstValue>("Game.Type.ConstValue", [](auto& c) {
    c.StaticProperty(
        "IsSimulateMode", [] { return ConstValue::IsSimulateMode(); },
        "Whether the package version check is skipped (simulation mode).");
  });
}

}  // namespace eh::boot
