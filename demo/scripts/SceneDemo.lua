-- A small scene from the template "templates/board.json": a board with a red and a blue
-- piece. Blue rides on red (parented to it) while red crosses the board, climbs off it
-- while red grows, comes back to the board, and the board moves down with both on it:
-- one tween sequence, with a log line at each stage. All moves are linear, so frame
-- N of a run in steps of 0.25 s shows exact positions.
local SceneDemo = {}

function SceneDemo.Start(log)
  local board = Scenes.Instantiate("templates/board.json")
  local red = board.Transform:FindChild("Red")
  local blue = board.Transform:FindChild("Blue")
  log(string.format("built %s from the template with %d pieces", board.Name, board.Transform.ChildCount))

  blue:SetParent(red)  -- keeps its place: it now follows red
  local function linear(t) return t:SetEase(Ease.Linear) end
  local seq = Tweens.Sequence()
  seq:Append(linear(Tweens.Position(red, Vector3(4, 0, 0), 1)))
     :AppendCallback(function()
        log("red crossed to " .. tostring(red.Position) .. ", blue rode along to " .. tostring(blue.Position))
      end)
     :Append(linear(Tweens.Position(blue, Vector3(0, 2, 0), 0.5)))  -- in red's space
     :Join(linear(Tweens.Scale(red, Vector3(2, 2, 2), 0.5)))
     :AppendCallback(function()
        blue:SetParent(board.Transform)
        log("blue climbed to " .. tostring(blue.Position) .. " and is back on the board")
      end)
     :Append(linear(Tweens.Position(board.Transform, Vector3(0, -2, 0), 1)))
     :OnComplete(function()
        log("board moved down: red at " .. tostring(red.Position) .. ", blue at " .. tostring(blue.Position))
      end)
  seq:SetNumberId(11)
  return { board = board, red = red, blue = blue, sequence = seq }
end

return SceneDemo
