#include "boot/BootBinding.h"

#include <mutex>

#include "boot/HotfixMethod.h"
#include "net/NetBinding.h"
#include "script/lua/Bind.h"
#include "script/lua/BindingRegistry.h"
#include "script/EngineFacilities.h"
#include "util/CoreHelperBinding.h"

namespace eh::boot {

void RegisterHostBindings() {
  static std::once_flag once;
  std::call_once(once, [] {
    script::BindingRegistry::Add("engine-facilities", &script::BindEngineFacilities);
    util::RegisterCoreHelperBinding();
    net::RegisterNetBindings();
    script::BindingRegistry::Add("boot", [](script::LuaEnv& env) {
      script::BindClass<HotfixMethod>(env, "HotfixMethod")
          .Method("Complete", &HotfixMethod::Complete)
          .StaticProperty("Enable", &HotfixMethod::Enable);
    });
  });
}

}  // namespace eh::boot
