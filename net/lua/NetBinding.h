// The script binding of the network transport and the account service client: the classes
// "network.ProtobufSocket" and "LoginSystem" with the members the scripts call. Kept apart
// from the classes so eh_net has no Lua.
//
//   local s = network.ProtobufSocket(function() print("lost") end)   -- callback may be nil
//   s.OnReceivedMessage = function(bytes, waitedMs) ... end          -- bytes: a Lua string
//   s:ConnectToServer("127.0.0.1", 7000, function(ok) ... end)       -- -> boolean
//   s:sendMsg(bytes)   -- nil sends nothing; anything but a string or nil is an error
//
// Thread: frame loop only (binders run on the environment's thread; every member is
// called from scripts on the frame loop).
#pragma once

namespace eh::script {
class LuaEnv;
}

namespace eh::net {

// Binds network.ProtobufSocket and LoginSystem into one environment.
void BindNet(script::LuaEnv& env);
// Adds BindNet to the binding registry so every new environment gets it, and LoginSystem
// to the engine's by-name component factory (SceneObject:AddComponent). Idempotent.
// Call once at start-up, before the first environment is made.
void RegisterNetBindings();

}  // namespace eh::net
