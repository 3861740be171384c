-- network.ProtobufSocket against a real framed echo server (run by lua_frame_server,
-- which appends "127.0.0.1 PORT [::1 PORT]" to the arguments). Every result reaches the
-- script on the frame loop: the connect callback, the messages and the disconnect.
local servers = {}
for i = 1, #arg - 1, 2 do servers[#servers + 1] = { host = arg[i], port = math.tointeger(arg[i + 1]) } end
assert(#servers >= 1, "no server given")

-- Frames run in real time here; give every wait a generous bound.
local function waitFor(pred, what)
  for _ = 1, 600 do
    if pred() then return end
    coroutine.yield(nil)
  end
  error("timed out waiting for " .. what, 2)
end

local function talk(server)
  local events, got = {}, {}
  local sock = network.ProtobufSocket(function() events[#events + 1] = "disconnect" end)
  sock.ErrorMsgTip = "[" .. server.host .. "]"
  sock.OnReceivedMessage = function(bytes, waitedMs)
    assert(math.type(waitedMs) == "integer" and waitedMs >= 0, "delay in whole milliseconds")
    got[#got + 1] = bytes
  end
  local result
  assert(sock:ConnectToServer(server.host, server.port, function(ok) result = ok end) == true)
  waitFor(function() return result ~= nil end, "the connect callback")
  assert(result == true, "connected to " .. server.host)
  assert(sock.IsConnected)

  waitFor(function() return #got >= 1 end, "the greeting")
  assert(got[1] == "hello", got[1])
  local message = "ping\0\255 bytes"
  sock:sendMsg(message)
  waitFor(function() return #got >= 2 end, "the echo")
  assert(got[2] == "echo:" .. message, "byte-exact echo")

  sock:sendMsg("pair")
  waitFor(function() return #got >= 4 end, "both frames of one write")
  assert(got[3] == "first" and got[4] == "second", table.concat(got, ","))

  assert(#events == 0)
  sock:sendMsg("bye")
  waitFor(function() return #events > 0 end, "the disconnect callback")
  coroutine.yield(nil)
  assert(#events == 1 and events[1] == "disconnect", table.concat(events, ","))
  assert(not sock.IsConnected)

  -- After a lost connection the facade connects again.
  result = nil
  assert(sock:ConnectToServer(server.host, server.port, function(ok) result = ok end))
  waitFor(function() return result ~= nil end, "the second connect")
  assert(result == true)
  sock:Disconnect()
  assert(not sock.IsConnected)
  -- Spent for good: refused at once, never called back.
  local called = false
  assert(sock:ConnectToServer(server.host, server.port, function() called = true end) == false)
  for _ = 1, 5 do coroutine.yield(nil) end
  assert(not called and #events == 1, "no callback after Disconnect")
end

for _, server in ipairs(servers) do talk(server) end

-- A port no socket can take fails the ordinary way: false, then the disconnect callback
-- on a later frame, and the same facade still connects.
local lost = 0
local sock = network.ProtobufSocket(function() lost = lost + 1 end)
local called = false
local ok, result = pcall(sock.ConnectToServer, sock, "127.0.0.1", 70000, function() called = true end)
assert(ok, "no error raised: " .. tostring(result))
assert(result == false)
waitFor(function() return lost == 1 end, "the disconnect callback after a bad port")
assert(not called)
local connected
assert(sock:ConnectToServer(servers[1].host, servers[1].port, function(r) connected = r end))
waitFor(function() return connected ~= nil end, "a connect after the bad port")
assert(connected == true)
sock:Disconnect()

-- Text after a NUL byte is not dropped: it is no host at all.
local cut = network.ProtobufSocket(nil)
assert(cut:ConnectToServer(servers[1].host .. "\0evil", servers[1].port, function() error("never") end) == false)
for _ = 1, 5 do coroutine.yield(nil) end
assert(not cut.IsConnected)
