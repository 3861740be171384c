// The engine's platform services (engine/platform/) on the Android target, over the Java
// bridge and AndroidHelper: what CoreHelper and other host code reach through
// Engine::Platform<T>() runs the same Java chains as the scripts' AndroidHelper calls.
//
// The movie player is not among them (no Java player here): the caller adds its own.
//
// Thread: MakeAndroidPlatform on the thread that makes the engine, once the VM runs and
// the activity exists; each service as its interface says.
#pragma once

#include <memory>

#include "engine/PlatformServices.h"

namespace eh::platform {

// identity: where the device identifier, name and system name come from (the desktop's
// device facts on the simulator).
engine::PlatformServices MakeAndroidPlatform(
    std::shared_ptr<engine::DeviceInfo> identity = nullptr);

}  // namespace eh::platform
