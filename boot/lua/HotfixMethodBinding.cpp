// Binds HotfixMethod, the hotfix scripts' "hotfix" (boot/HotfixMethod.h).
// Thread: frame loop only.
#include "boot/HotfixMethod.h"
#include "boot/lua/BootBinders.h"
#include "script/LuaMain.h"
#include "script/lua/Bind.h"

namespace eh::boot {

void BindHotfixMethod(script::LuaEnv& env) {
  script::BindClass<HotfixMethod>(env, "HotfixMethod")
      .Method("Complete", &HotfixMethod::Complete, script::Params("params"),
              "Ends the hotfix pass, handing the table of parameters to the main script.")
      .StaticProperty("Enable", &HotfixMethod::Enable,
                      "False inside the editor, true on a device.");
  // The globals the chain's two environments get, recorded where they are set.
  if (script::ApiDocs* d = env.Docs()) {
    script::LuaMain::RecordGlobals(*d);
    script::LuaHotfix::RecordGlobals(
        *d, script::detail::ApiTypeName<std::shared_ptr<HotfixMethod>>(*d, true));
  }
}

}  // namespace eh::boot
