// The engine facilities open to scripts: the host log (HostLog), the frame clock
// (FrameClock), the application (Application: quit, directories, platform, frame rate),
// the preferences store (PreferencesStore) and web requests (WebRequest, an AsyncWork a
// routine can yield on).
//
//   local req = WebRequest.Get(url)
//   req:OnComplete(function(r) HostLog.Info(r.ResponseCode .. " " .. #r.Bytes) end)
//   -- or, inside a routine: coroutine.yield(req)
//
// Thread: frame loop only.
#pragma once

namespace eh::script {

class LuaEnv;

void BindEngineFacilities(LuaEnv& env);

}  // namespace eh::script
