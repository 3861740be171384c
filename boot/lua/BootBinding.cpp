// The start-up chain's binding list; each class's glue is in a file of its own.
#include "boot/lua/BootBinding.h"

#include "boot/lua/BootBinders.h"
#include "script/lua/BindingRegistry.h"

namespace eh::boot {

void RegisterBootBindings() {
  script::BindingRegistry::Add("boot", &BindHotfixMethod);
  // Host classes the scripts normally reach only through the facades above, bound the
  // first time a script names them. MainValue is left out on purpose: that global name
  // belongs to the main script's object.
  AddConstValueBinding();
  AddMainBinding();
  AddAppBinding();
  AddHotFixMainBinding();
}

}  // namespace eh::boot
