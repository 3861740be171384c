// Binds App (boot/App.h) when first named.
// Thread: registration on any thread; the binder on the frame loop.
#include "boot/App.h"
#include "boot/lua/BootBinders.h"
#include "script/lua/Bind.h"

namespace eh::boot {

void AddAppBinding() {
  script::AddLazyClass<App, engine::Component>("App", [](auto& c) {
    c.StaticProperty(
         "Instance", [] { return App::Instance; }, "The running application component, or nil.")
        .Method("UpdatePreSecond", &App::UpdatePreSecond,
                "One step of the once-a-second work (a garbage collection step).");
  });
}

}  // namespace eh::boot
