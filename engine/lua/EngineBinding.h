// The engine's script glue: the two lists of its binders (EngineBinding.cpp; each binder
// in a file of its own beside it, EngineBinders.h).
//
// Bound into every environment, first (core binders, BindingRegistry::AddCore, added by
// RegisterEngineBindings with the value types), since the conversions of routines and
// waits rest on them: SceneObject (SceneObject(name), AddComponent(typeName)
// through engine::ComponentFactory), Component (StartRoutine of a function, steps table
// or PendingRoutine), Transform, PendingRoutine, AsyncWork, Wait.
// Registered for environments with the registered bindings (RegisterEngineBindings, at
// the composition root, which also installs the engine's hooks, EngineHooks.h): HostLog,
// FrameClock, Application, PreferencesStore, WebRequest, and print going to the host log.
//
//   local req = WebRequest.Get(url)
//   req:OnComplete(function(r) HostLog.Info(r.ResponseCode .. " " .. #r.Bytes) end)
//   -- or, inside a routine: coroutine.yield(req)
//
// Thread: frame loop only (binders run on the environment's thread); Register from any
// thread before the first environment.
#pragma once

namespace eh::script {

class LuaEnv;

void BindEngineCore(LuaEnv& env);
void RegisterEngineBindings();

}  // namespace eh::script
