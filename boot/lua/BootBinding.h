// The script glue of the start-up chain: HotfixMethod (the hotfix scripts' "hotfix"),
// and, bound when first named, Game.Type.ConstValue, Main, App and HotFixMain.
// Listed at the composition root (app/Bindings.cpp) with every subsystem's.
// Thread: any, before the first environment is created.
#pragma once

namespace eh::boot {

void RegisterBootBindings();

}  // namespace eh::boot
