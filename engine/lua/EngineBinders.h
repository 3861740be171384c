// The engine's per-class binders, listed by BindEngineCore and RegisterEngineBindings
// (EngineBinding.cpp); each binds one script class (or a few small ones of one engine
// header) into the environment, in its own file beside this one.
// Thread: frame loop only (binders run on the environment's thread).
#pragma once

namespace eh::script {

class LuaEnv;

// The core: bound into every environment.
void BindAsyncWork(LuaEnv& env);       // RoutineBinding.cpp
void BindWait(LuaEnv& env);            // RoutineBinding.cpp
void BindPendingRoutine(LuaEnv& env);  // RoutineBinding.cpp
void BindSceneObject(LuaEnv& env);
void BindComponent(LuaEnv& env);
void BindTransform(LuaEnv& env);

// The facilities: bound with the registered bindings.
void BindHostLog(LuaEnv& env);
void BindFrameClock(LuaEnv& env);  // ApplicationBinding.cpp
void BindScreen(LuaEnv& env);      // ApplicationBinding.cpp
void BindApplication(LuaEnv& env);
void BindTouchPhase(LuaEnv& env);  // InputBinding.cpp
void BindTouch(LuaEnv& env);       // InputBinding.cpp
void BindInput(LuaEnv& env);
void BindScenes(LuaEnv& env);  // SceneFilesBinding.cpp
void BindEase(LuaEnv& env);    // TweenBinding.cpp
void BindLoopMode(LuaEnv& env);
void BindTween(LuaEnv& env);
void BindSequence(LuaEnv& env);
void BindTweens(LuaEnv& env);
void BindRoutines(LuaEnv& env);
void BindPreferencesStore(LuaEnv& env);  // PreferencesBinding.cpp
void BindWebRequest(LuaEnv& env);

}  // namespace eh::script
