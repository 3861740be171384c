// The engine's scene objects as scripts see them: GameObject, Component, Transform.
// Bound into every environment by LuaEnv itself.
//
// Thread: frame loop only.
#pragma once

namespace eh::script {

class LuaEnv;

// GameObject: GameObject(name), name, activeSelf, SetActive, IsAlive,
// GetComponent(typeName), AddComponent(typeName) (engine::ComponentFactory), transform.
// Component: enabled, gameObject, IsAlive, StartCoroutine(function, steps table or
// PendingRoutine), StopAllCoroutines. Transform: a Component with parent.
void BindEngineCore(LuaEnv& env);

}  // namespace eh::script
