-- The main chunk runs as a routine: waits for frames, seconds and web requests.
local start = FrameClock.FrameCount
coroutine.yield(nil)
assert(FrameClock.FrameCount == start + 1, "nil waits one frame")

local t0 = FrameClock.Time
coroutine.yield(Wait.Seconds(0.1))
assert(FrameClock.Time - t0 >= 0.1 - 1e-6, "Wait.Seconds waits on the frame clock")

local frames = 0
coroutine.yield(Wait.Until(function() frames = frames + 1; return frames >= 3 end))
assert(frames >= 3, "Wait.Until polls once a frame")

-- A request for a local file: completion by callback and by waiting on it.
local path = Application.PersistentDataDir .. "/req.bin"
CoreHelper.WriteBytesToFile(path, "\1\2\0\3")
local called = nil
local req = WebRequest.Get(path)
req:OnComplete(function(r) called = #r.Bytes end)
coroutine.yield(req)
assert(req.IsDone and req.Error == "", "request done: " .. tostring(req.Error))
assert(#req.Bytes == 4 and req.Bytes:byte(3) == 0, "bytes intact")
coroutine.yield(nil)
assert(called == 4, "completion callback ran")

local missing = WebRequest.Get(path .. ".missing")
coroutine.yield(missing)
assert(missing.Error ~= "", "a missing file is an error")
