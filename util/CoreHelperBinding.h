// The script binding of CoreHelper: the class "CoreHelper" with the members the scripts
// call. Kept apart from CoreHelper itself so eh_util has no Lua dependency.
//
// Thread: frame loop only (binders run on the environment's thread).
#pragma once

namespace eh::script {
class LuaEnv;
}

namespace eh::util {

// Binds CoreHelper into one environment.
void BindCoreHelper(script::LuaEnv& env);
// Adds BindCoreHelper to the binding registry so every new environment gets it.
// Idempotent. Call once at start-up, before the first environment is made.
void RegisterCoreHelperBinding();

}  // namespace eh::util
