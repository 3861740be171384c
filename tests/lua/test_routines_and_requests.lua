-- The main chunk runs as a routine: waits for frames, seconds and web requests.
local start = Time.frameCount
coroutine.yield(nil)
assert(Time.frameCount == start + 1, "nil waits one frame")

local t0 = Time.time
coroutine.yield(WaitForSeconds(0.1))
assert(Time.time - t0 >= 0.1 - 1e-6, "WaitForSeconds waits on the frame clock")

local frames = 0
coroutine.yield(WaitUntil(function() frames = frames + 1; return frames >= 3 end))
assert(frames >= 3, "WaitUntil polls once a frame")

-- A request for a local file: completion by callback and by waiting on it.
local path = Application.persistentDataPath .. "/req.bin"
CoreHelper.WriteBytesToFile(path, "\1\2\0\3")
local called = nil
local req = WebRequest.Get(path)
req:OnComplete(function(r) called = #r.bytes end)
coroutine.yield(req)
assert(req.isDone and req.error == "", "request done: " .. tostring(req.error))
assert(#req.bytes == 4 and req.bytes:byte(3) == 0, "bytes intact")
coroutine.yield(nil)
assert(called == 4, "completion callback ran")

local missing = WebRequest.Get(path .. ".missing")
coroutine.yield(missing)
assert(missing.error ~= "", "a missing file is an error")
