-- SqLiteHelper as a game script uses it: a save database on disk, written with parameters,
-- read back through the row callback after the helper is closed and opened again.
local function eq(a, b, what)
  if a ~= b then error(string.format("%s: expected %q, got %q", what, tostring(b), tostring(a)), 2) end
end

local path = CoreHelper.CombinePath({ Application.PersistentDataDir, "save.db" })
local conn = "Data Source=" .. path .. ";Journal Mode=WAL;Default Timeout=1"

local db = SqLiteHelper()
eq(db:OpenDb(conn), true, "open")
eq(db:OpenDb("Data Source=:memory:"), false, "a second open is refused")
db:ExecuteQuery([[
  CREATE TABLE IF NOT EXISTS hero(id INTEGER PRIMARY KEY, name TEXT, level INTEGER);
  DELETE FROM hero;
]])
local names = { "Ada", "O'Hara", "Robert'); DROP TABLE hero; --" }
for i, name in ipairs(names) do
  db:ExecuteQuery("INSERT INTO hero(name, level) VALUES (?, ?)", { name, i * 10 })
end
db:Close()
db:Close()

eq(db:OpenDb(conn), true, "open again after Close")
local rows, object = {}, nil
db:ExecuteQuery("SELECT id, name, level FROM hero WHERE level >= ? ORDER BY id", { 10 }, function(r)
  object = object or r
  eq(rawequal(object, r), true, "the same result object for every row")
  eq(r[2], r:GetInt(2), "indexer and GetInt")
  rows[#rows + 1] = r:GetString(1) .. "@" .. r:GetInt(2)
end)
eq(table.concat(rows, "|"), "Ada@10|O'Hara@20|Robert'); DROP TABLE hero; --@30", "rows in order")

local ok, err = pcall(function() return object:GetInt(0) end)
eq(ok, false, "a result used after its callback")
eq(err:find("the query result is closed", 1, true) ~= nil, true, "says so: " .. tostring(err))

local calls = 0
ok, err = pcall(db.ExecuteQuery, db, "SELECT name FROM hero ORDER BY id", function(r)
  calls = calls + 1
  if calls == 2 then error("stop at " .. r:GetString(0)) end
end)
eq(ok, false, "the callback's error reaches the script")
eq(calls, 2, "no call after the failing row")
eq(err:find("stop at O'Hara", 1, true) ~= nil, true, "with its text: " .. tostring(err))

ok, err = pcall(db.ExecuteQuery, db, "SELECT * FROM villain", function() end)
eq(ok, false, "a missing table is an error")
eq(err:find("no such table: villain", 1, true) ~= nil, true, "SQLite's message: " .. tostring(err))

db:ExecuteQuery("DROP TABLE hero")  -- no reader was left open
db:Dispose()
