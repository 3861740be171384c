// Lua glue of the start-up chain.
#include "boot/BootBinding.h"

#include "boot/App.h"
#include "boot/HotFixMain.h"
#include "boot/HotfixMethod.h"
#include "boot/Main.h"
#include "boot/MainValue.h"
#include "script/LuaMain.h"
#include "script/lua/Bind.h"
#include "script/lua/BindingRegistry.h"

namespace eh::boot {

void RegisterBootBindings() {
  using engine::Component;
  script::BindingRegistry::Add("boot", [](script::LuaEnv& env) {
    script::BindClass<HotfixMethod>(env, "HotfixMethod")
        .Method("Complete", &HotfixMethod::Complete,
                "Ends the hotfix pass, handing the table of parameters to the main script.")
        .StaticProperty("Enable", &HotfixMethod::Enable,
                        "False inside the editor, true on a device.");
    // The globals the chain's two environments get, recorded where they are set.
    if (script::ApiDocs* d = env.Docs()) {
      script::LuaMain::RecordGlobals(*d);
      script::LuaHotfix::RecordGlobals(
          *d, script::detail::ApiTypeName<std::shared_ptr<HotfixMethod>>(*d, true));
    }
  });
  // Host classes the scripts normally reach only through the facades above, bound the
  // first time a script names them. MainValue is left out on purpose: that global name
  // belongs to the main script's object.
  script::AddLazyClass<ConstValue>("Game.Type.ConstValue", [](auto& c) {
    c.StaticProperty(
        "IsSimulateMode", [] { return ConstValue::IsSimulateMode(); },
        "Whether the package version check is skipped (simulation mode).");
  });
  script::AddLazyClass<Main, Component>("Main", [](auto& c) {
    c.StaticField("bFirst", &Main::bFirst, "True until the first hotfix pass has started.")
        .StaticField("clearOldHotfix", &Main::clearOldHotfix,
                     "Set to remove the installed update on the next restart.")
        .StaticField("runHotfix", &Main::runHotfix,
                     "Set to run the hotfix stage again on the next restart.")
        .StaticMethod("ReLoadHotfix", &Main::ReLoadHotfix,
                      "Tears the game down and starts the boot chain again.");
  });
  script::AddLazyClass<App, Component>("App", [](auto& c) {
    c.StaticProperty(
         "Instance", [] { return App::Instance; }, "The running application component, or nil.")
        .Method("UpdatePreSecond", &App::UpdatePreSecond,
                "One step of the once-a-second work (a garbage collection step).");
  });
  script::AddLazyClass<HotFixMain, Component>("HotFixMain", [](auto& c) {
    c.StaticProperty(
        "Instance", [] { return HotFixMain::Instance(); },
        "The hotfix stage that started last, or nil.");
  });
}

}  // namespace eh::boot
