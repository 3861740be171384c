// The engine's two binding lists: the core every environment gets, and the facilities
// registered with the other subsystems' bindings. Each binder is in a file of its own;
// the value types are in ValueTypes.cpp.
#include "engine/lua/EngineBinding.h"

#include "engine/lua/EngineBinders.h"
#include "engine/lua/EngineHooks.h"
#include "engine/lua/PrintToLog.h"
#include "engine/lua/ValueTypes.h"
#include "script/lua/BindingRegistry.h"

namespace eh::script {

namespace {

// In this order: bases before the classes naming them (AsyncWork before WebRequest,
// Tween before Sequence).
void BindEngineFacilities(LuaEnv& env) {
  BindPrintToLog(env);
  BindHostLog(env);
  BindFrameClock(env);
  BindScreen(env);
  BindTouchPhase(env);
  BindTouch(env);
  BindInput(env);
  BindScenes(env);
  BindEase(env);
  BindLoopMode(env);
  BindTween(env);
  BindSequence(env);
  BindTweens(env);
  BindRoutines(env);
  BindApplication(env);
  BindPreferencesStore(env);
  BindWebRequest(env);
}

}  // namespace

void BindEngineCore(LuaEnv& env) {
  BindAsyncWork(env);
  BindWait(env);
  BindSceneObject(env);
  BindPendingRoutine(env);
  BindComponent(env);
  BindTransform(env);
}

void RegisterEngineBindings() {
  InstallEngineHooks();
  // Every environment's first binders: the binding's own conversions (routines, waits)
  // and every other binder rest on them.
  BindingRegistry::AddCore("engine.values", &BindValueTypes);
  BindingRegistry::AddCore("engine.core", &BindEngineCore);
  BindingRegistry::Add("engine", &BindEngineFacilities);
}

}  // namespace eh::script
