// The engine's platform services (engine/platform/) on the Android target, over the Java
// bridge and AndroidHelper: what CoreHelper and other host code reach through
// Engine::Platform<T>() runs the same Java chains as the scripts' AndroidHelper calls.
//
// The movie player is not among them (no Java player here): the caller adds its own.
//
// Thread: MakeAndroidPlatform on the thread that makes the engine, once the VM runs and
// the activity exists; each service as its interface says.
#pragma once

#include "engine/platform/PlatformServices.h"

namespace eh::platform {

engine::PlatformServices MakeAndroidPlatform();

}  // namespace eh::platform
