// Binds HotFixMain (boot/HotFixMain.h) when first named.
// Thread: registration on any thread; the binder on the frame loop.
#include "boot/HotFixMain.h"
#include "boot/lua/BootBinders.h"
#include "script/lua/Bind.h"

namespace eh::boot {

void AddHotFixMainBinding() {
  script::AddLazyClass<HotFixMain, engine::Component>("HotFixMain", [](auto& c) {
    c.StaticProperty(
        "Instance", [] { return HotFixMain::Instance(); },
        "The hotfix stage that started last, or nil.");
  });
}

}  // namespace eh::boot
