#include "app/Bindings.h"

#include <mutex>

#include "boot/BootBinding.h"
#include "net/NetBinding.h"
#include "script/lua/EngineBinding.h"
#include "ui/UiBinding.h"
#include "util/UtilBinding.h"

namespace eh::app {

void RegisterBindings() {
  static std::once_flag once;
  std::call_once(once, [] {
    script::RegisterEngineBindings();
    util::RegisterUtilBindings();
    net::RegisterNetBindings();
    ui::RegisterUiBindings();
    boot::RegisterBootBindings();
  });
}

}  // namespace eh::app
