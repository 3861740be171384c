// The start-up chain's per-class glue, listed by RegisterBootBindings (BootBinding.cpp):
// Bind... binds a class into an environment (on its thread); Add...Binding registers a
// class bound the first time a script names it (any thread, before the first environment).
#pragma once

namespace eh::script {
class LuaEnv;
}

namespace eh::boot {

void BindHotfixMethod(script::LuaEnv& env);
void AddConstValueBinding();  // MainValueBinding.cpp
void AddMainBinding();
void AddAppBinding();
void AddHotFixMainBinding();

}  // namespace eh::boot
