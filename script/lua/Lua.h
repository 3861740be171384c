// Everything a binding glue file needs: environment, conversions, references, class
// binding, the registration list and routines.
#pragma once

#include "script/lua/Bind.h"
#include "script/lua/BindingRegistry.h"
#include "script/lua/Bytes.h"
#include "script/lua/Callback.h"
#include "script/lua/HostValue.h"
#include "script/lua/LuaEnv.h"
#include "script/lua/LuaError.h"
#include "script/lua/LuaRef.h"
#include "engine/lua/LuaRoutine.h"
#include "script/lua/Stack.h"
