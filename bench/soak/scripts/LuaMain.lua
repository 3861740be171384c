-- The soak's main script: a busy game that never settles. Every frame it builds and tears
-- down objects with script components, routines and children; it swaps UI panels, runs
-- tweens that outlive their targets, keeps web requests and a game-server connection
-- going, and uses the preferences, SQLite, LZMA and protobuf. Once every few seconds it
-- prints one "soak sample" line that the driver (bench_soak) reads: the Lua heap after a
-- full collection, how many of the handles it made are still reachable, and the longest
-- frame since the last sample.
local config = require("soak_config")
local pb = require "protobuf.c"
pb.register(GetProtoFile())

local SAMPLE_SECONDS = 5
local started = FrameClock.RealTime

-- Handles made by the workload, kept weakly: after a full collection an entry is left only
-- where something still holds the object or component.
local made = setmetatable({}, { __mode = "k" })
local function track(x) made[x] = true return x end

-- A script component with the hooks a game uses, a routine of its own and a counter.
local Ticker = { Name = "Ticker" }
Ticker.__index = Ticker
function Ticker:Start()
  self.ticks = 0
  self.Component:StartRoutine(function()
    while true do
      coroutine.yield(Wait.Seconds(0.05))
      self.ticks = self.ticks + 1
    end
  end)
end
function Ticker:Update() self.ticks = (self.ticks or 0) + 1 end
function Ticker:OnDestroy() self.gone = true end
Scenes.RegisterComponent("Ticker", Ticker)

-- Objects live a few frames: a parent with children, a component, a routine and an
-- Update hook, destroyed together (sometimes the parent only, sometimes with a delay).
local alive = {}
local frame = 0
local function churnObjects()
  for _ = 1, 4 do
    local parent = track(SceneObject("soak-parent"))
    track(parent:AddComponent(Ticker))
    for c = 1, 3 do
      local child = track(SceneObject("soak-child" .. c))
      child.Transform:SetParent(parent.Transform, false)
      if c == 1 then track(child:AddComponent("HelperUpdate")).act = function() end end
    end
    alive[#alive + 1] = { obj = parent, born = frame }
  end
  local keep = {}
  for _, a in ipairs(alive) do
    if frame - a.born >= 8 then
      if frame % 7 == 0 then a.obj:Destroy(0.1) else a.obj:Destroy() end
    else
      keep[#keep + 1] = a
    end
  end
  alive = keep
end

-- A tween on an object that is destroyed before the tween ends, now and then.
local function tweenSomething()
  local o = track(SceneObject("soak-tween"))
  local t = Tweens.Position(o.Transform, Vector3(5, 0, 0), 0.3)
  t:OnComplete(function() o:Destroy() end)
  if frame % 3 == 0 then o:Destroy() end
end

-- A UI panel replaced by a new one: the old one is destroyed in the same frame the new
-- one is built.
local panel
local function swapPanel()
  if panel then panel.Owner:Destroy() end
  panel = track(UiSurface.Create("soak-panel", false))
  local root = panel.Rect
  for i = 1, 6 do
    local r = UiRect.Create("row" .. i, root)
    r:SetPosition(0, i * 40)
    r:SetSize(300, 36)
    r:Add("Image"):SetColor(0.2, 0.3, 0.4, 1)
    local t = UiRect.Create("label", r)
    t:Stretch()
    t:Add("Text").Text = "row " .. i .. " of frame " .. frame
    r:Add("Button"):AddOnClick(function() end)
  end
end

-- Web requests to the driver's server: a GET and a form POST each half second.
local inFlight = 0
local answered = 0
local function requestSomething()
  if inFlight > 8 then return end
  inFlight = inFlight + 2
  WebRequest.Get(config.http .. "/get?frame=" .. frame):OnComplete(function(r)
    inFlight = inFlight - 1
    if r.Error == "" then answered = answered + 1 end
  end)
  WebRequest.PostForm(config.http .. "/post", { frame = tostring(frame), pad = string.rep("x", 512) })
    :OnComplete(function(r)
      inFlight = inFlight - 1
      if r.Error == "" then answered = answered + 1 end
    end)
end

-- The game server echoes every frame it gets: one bag update out per few frames.
local echoes = 0
local socket = network.ProtobufSocket(function() CoreHelper.Log("soak: the game server closed the connection") end)
socket.OnReceivedMessage = function(bytes)
  local env = pb.decode("demo.Envelope", bytes)
  if env and env.bag_update then echoes = echoes + 1 end
end
socket:ConnectToServer(config.gameHost, config.gamePort, function(ok)
  if not ok then CoreHelper.LogError("soak: no connection to the game server") end
end)
local function sendSomething()
  if not socket.IsConnected then return end
  socket:sendMsg(pb.encode("demo.Envelope", {
    seq = frame,
    bag_update = { gold = frame, items = { { id = 1, count = 2, name = "potion" }, { id = 3, count = 4, name = "sword" } } },
  }))
end

-- The data folder's services: preferences, a SQLite table that is written, read and
-- trimmed, and an LZMA payload unpacked into memory and into a file.
local db = SqLiteHelper()
-- WAL with normal syncing: a game that writes every second does not sync every statement.
assert(db:OpenDb("Data Source=" .. CoreHelper.CombinePath({ Application.PersistentDataDir, "soak.db" }) ..
                 ";Journal Mode=WAL;Synchronous=Normal"))
db:ExecuteQuery("CREATE TABLE IF NOT EXISTS events (id INTEGER PRIMARY KEY, frame INTEGER, note TEXT)")
local payload = CoreHelper.ReadBytesToFile(config.lzma)
local unpackedTo = CoreHelper.CombinePath({ Application.PersistentDataDir, "unpacked.bin" })
local function storeSomething()
  PreferencesStore.SetString("soak.frame", tostring(frame))
  assert(PreferencesStore.GetString("soak.frame") == tostring(frame))
  db:ExecuteQuery("INSERT INTO events (frame, note) VALUES (?, ?)", { frame, "frame " .. frame })
  local rows = 0
  db:ExecuteQuery("SELECT COUNT(*) FROM events", function(r) rows = r:GetInt(0) end)
  if rows > 200 then db:ExecuteQuery("DELETE FROM events WHERE frame < ?", { frame - 100 }) end
end
local function unpackSomething()
  local bytes = NativeHelper.DecompressionToBuff(payload)
  assert(bytes and #bytes == config.lzmaSize, "the LZMA payload did not unpack")
  assert(NativeHelper.DecompressionData(payload, unpackedTo), "the LZMA payload did not unpack to a file")
end

-- The longest frame since the last sample, leaving out the frame that took the sample
-- (its full collection is the measurement's cost, not the game's).
local lastFrameAt = FrameClock.RealTime
local longest = 0
local skipNext = false
local nextSample = FrameClock.RealTime + SAMPLE_SECONDS

local function sample()
  -- Host objects with finalizers take more than one cycle to go (the finalizer first, then
  -- what it let go of): collect until the heap stops shrinking.
  local before = math.huge
  for _ = 1, 10 do
    collectgarbage("collect")
    local now = collectgarbage("count")
    if now >= before then break end
    before = now
  end
  local reachable = 0
  for _ in pairs(made) do reachable = reachable + 1 end
  CoreHelper.Log(string.format(
    "soak sample t=%.1f heap_kib=%.1f handles=%d longest_ms=%.2f frames=%d answered=%d echoes=%d",
    FrameClock.RealTime - started, collectgarbage("count"), reachable, longest * 1000, frame, answered, echoes))
  longest = 0
  skipNext = true
end

MainValue = {
  Reset = function(self) end,
  Update = function(self, dt)
    local now = FrameClock.RealTime
    if skipNext then skipNext = false elseif now - lastFrameAt > longest then longest = now - lastFrameAt end
    lastFrameAt = now
    frame = frame + 1
    churnObjects()
    tweenSomething()
    sendSomething()
    local b = pb.decode("demo.Envelope", pb.encode("demo.Envelope", { seq = frame, chat = { from = "a", text = "b" } }))
    assert(b.chat.text == "b")
    if frame % 30 == 0 then requestSomething() end
    if frame % 60 == 0 then storeSomething() end
    if frame % 120 == 0 then swapPanel() unpackSomething() end
    if now >= nextSample then
      nextSample = now + SAMPLE_SECONDS
      sample()
    end
  end,
  OnDisable = function(self) end,
  OnKeyBack = function(self) Application.Quit() end,
  OnApplicationPause = function(self, paused) end,
  OnApplicationQuit = function(self) end,
  UnInit = function(self)
    socket:Disconnect()
    db:Close()
  end,
  KeyDown = function(self, v) end,
}
