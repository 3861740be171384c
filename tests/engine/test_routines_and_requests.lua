-- The main chunk runs as a routine: waits for frames, seconds and web requests.
local start = FrameClock.FrameCount
coroutine.yield(nil)
assert(FrameClock.FrameCount == start + 1, "nil waits one frame")

local t0 = FrameClock.Time
coroutine.yield(Wait.Seconds(0.1))
assert(FrameClock.Time - t0 >= 0.1 - 1e-6, "Wait.Seconds waits on the frame clock")

-- The frame of every poll: the routine goes on after the poll that says yes, and no
-- frame polls twice or is skipped.
local polls = {}
coroutine.yield(Wait.Until(function()
  polls[#polls + 1] = FrameClock.FrameCount
  return #polls >= 3
end))
assert(#polls == 3, "Wait.Until stops polling once it holds: " .. #polls .. " polls")
assert(polls[2] == polls[1] + 1 and polls[3] == polls[2] + 1,
       "Wait.Until polls once a frame: frames " .. table.concat(polls, ", "))
assert(FrameClock.FrameCount == polls[3], "the routine goes on in the frame of the last poll")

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
