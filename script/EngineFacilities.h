// The engine facilities open to scripts: the log (Debug), time (Time), the application
// (Application: quit, paths, platform, frame rate), the preferences store (PlayerPrefs)
// and web requests (WebRequest, an AsyncOperation a routine can yield on).
//
//   local req = WebRequest.Get(url)
//   req:OnComplete(function(r) Debug.Log(r.responseCode .. " " .. #r.bytes) end)
//   -- or, inside a routine: coroutine.yield(req)
//
// Thread: frame loop only.
#pragma once

namespace eh::script {

class LuaEnv;

void BindEngineFacilities(LuaEnv& env);

}  // namespace eh::script
