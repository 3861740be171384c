// Everything a binding glue file needs: environment, conversions, references, class
// binding and the registration list. The engine's routines
// (engine/lua/LuaRoutine.h) are the engine glue's, included where used.
#pragma once

#include "script/lua/Bind.h"
#include "script/lua/BindingRegistry.h"
#include "script/lua/Bytes.h"
#include "script/lua/Callback.h"
#include "script/lua/HostValue.h"
#include "script/lua/LuaEnv.h"
#include "script/lua/LuaError.h"
#include "script/lua/LuaRef.h"
#include "script/lua/Stack.h"
