// Hands the script binding what it asks of the engine (script/lua/HostHooks.h): its lines
// go to the host log, os.exit ends the frame loop's run, disposing an environment
// destroys what its code made, and collection steps are spans of the active tracer.
//
// Thread: before the first environment opens (RegisterEngineBindings calls it).
#pragma once

namespace eh::script {

void InstallEngineHooks();

}  // namespace eh::script
