// The engine's part of an environment, which a bare LuaEnv does not bring: its core
// binders (value types, scene objects, routines and waits) and its hooks (the binding's
// lines go to the host log, os.exit and disposing reach the engine). A test that needs it
// registers it before its environment is made: as a member declared before the LuaEnv,
// or by calling RegisterEngineBindings first.
#pragma once

#include "engine/lua/EngineBinding.h"

namespace eh::script {

struct WithEngineCore {
  WithEngineCore() { RegisterEngineBindings(); }
};

}  // namespace eh::script
