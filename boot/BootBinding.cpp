#include "boot/BootBinding.h"

#include "boot/App.h"
#include "boot/HotFixMain.h"
#include "boot/HotfixMethod.h"
#include "boot/Main.h"
#include "boot/MainValue.h"
#include "script/lua/Bind.h"
#include "script/lua/BindingRegistry.h"

namespace eh::boot {

void RegisterBootBindings() {
  {
    script::BindingRegistry::Add("boot", [](script::LuaEnv& env) {
      script::BindClass<HotfixMethod>(env, "HotfixMethod")
          .Method("Complete", &HotfixMethod::Complete)
          .StaticProperty("Enable", &HotfixMethod::Enable);
    });
    // Host classes the scripts normally reach only through the facades above, bound the
    // first time a script names them. MainValue is left out on purpose: that global name
    // belongs to the main script's object.
    script::BindingRegistry::AddLazy<ConstValue>("Game.Type.ConstValue", [](script::LuaEnv& env) {
      script::BindClass<ConstValue>(env, "Game.Type.ConstValue")
          .StaticProperty("IsSimulateMode", [] { return ConstValue::IsSimulateMode(); });
    });
    script::BindingRegistry::AddLazy<Main>("Main", [](script::LuaEnv& env) {
      script::BindClass<Main>(env, "Main")
          .Base<engine::Component>()
          .StaticField("bFirst", &Main::bFirst)
          .StaticField("clearOldHotfix", &Main::clearOldHotfix)
          .StaticField("runHotfix", &Main::runHotfix)
          .StaticMethod("ReLoadHotfix", &Main::ReLoadHotfix);
    });
    script::BindingRegistry::AddLazy<App>("App", [](script::LuaEnv& env) {
      script::BindClass<App>(env, "App")
          .Base<engine::Component>()
          .StaticProperty("Instance", [] { return App::Instance; })
          .Method("UpdatePreSecond", &App::UpdatePreSecond);
    });
    script::BindingRegistry::AddLazy<HotFixMain>("HotFixMain", [](script::LuaEnv& env) {
      script::BindClass<HotFixMain>(env, "HotFixMain")
          .Base<engine::Component>()
          .StaticProperty("Instance", [] { return HotFixMain::Instance(); });
    });
  }
}

}  // namespace eh::boot
