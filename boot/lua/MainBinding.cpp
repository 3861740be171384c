// Binds Main (boot/Main.h) when first named.
// Thread: registration on any thread; the binder on the frame loop.
#include "boot/Main.h"
#include "boot/lua/BootBinders.h"
#include "script/lua/Bind.h"

namespace eh::boot {

void AddMainBinding() {
  script::AddLazyClass<Main, engine::Component>("Main", [](auto& c) {
    c.StaticField("bFirst", &Main::bFirst, "True until the first hotfix pass has started.")
        .StaticField("clearOldHotfix", &Main::clearOldHotfix,
                     "Set to remove the installed update on the next restart.")
        .StaticField("runHotfix", &Main::runHotfix,
                     "Set to run the hotfix stage again on the next restart.")
        .StaticMethod("ReLoadHotfix", &Main::ReLoadHotfix, script::Params("params"),
                      "Tears the game down and starts the boot chain again.");
  });
}

}  // namespace eh::boot
