// Binds HotfixMethod, the hotfix scripts' "hotfix" (boot/HotfixMethod.h).
// Thread: frame loop only.
#include "boot/HotfixMethod.h"
#include "boot/lua/BootBinders.h"
#include "script/lua/Bind.h"

namespace eh::boot {

void BindHotfixMethod(script::LuaEnv& env) {
  script::BindClass<HotfixMethod>(env, "HotfixMethod")
      .Method("Complete", &HotfixMethod::Complete,
              "Ends the hotfix pass, handing the table of parameters to the main script.")
      .StaticProperty("Enable", &HotfixMethod::Enable,
                      "False inside the editor, true on a device.");
}

}  // namespace eh::boot
