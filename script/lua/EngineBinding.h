// The engine's scene objects as scripts see them: SceneObject, Component, Transform.
// Bound into every environment by LuaEnv itself.
//
// Thread: frame loop only.
#pragma once

namespace eh::script {

class LuaEnv;

// SceneObject: SceneObject(name), Name, IsActive, SetActive, IsAlive,
// GetComponent(typeName), AddComponent(typeName) (engine::ComponentFactory), Transform.
// Component: Enabled, Owner (its scene object), IsAlive, StartRoutine(function, steps
// table or PendingRoutine), StopAllRoutines. Transform: a Component with Parent.
void BindEngineCore(LuaEnv& env);

}  // namespace eh::script
