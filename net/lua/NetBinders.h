// The network layer's binders, one per bound class. BindNet runs the first two; the work
// queue is bound lazily (RegisterNetBindings adds it).
//
// Thread: frame loop only (binders run on the environment's thread); AddLoomBinding at
// start-up, with RegisterNetBindings.
#pragma once

namespace eh::script {
class LuaEnv;
}

namespace eh::net {

void BindProtobufSocket(script::LuaEnv& env);
void BindLoginSystem(script::LuaEnv& env);
// Adds Loom to the registry's lazily bound classes.
void AddLoomBinding();

}  // namespace eh::net
