// Destroying from scripts: trees whose handles scripts have let go, in any order and mixed
// with collections, and what the host keeps of a script component once it is gone.
#include <gmock/gmock.h>

#include "SceneScriptFixture.h"

namespace eh::engine::testing {
namespace {

using ::testing::ElementsAre;

class SceneDestroy : public SceneScriptTest {
 protected:
  // The body runs as a routine of a driver object, so its destroys happen inside frames.
  void RunAsRoutine(const std::string& body, int frames) {
    Run("SceneObject('driver').Transform:StartRoutine(function()\n" + body + "\nend)");
    Frames(frames);
  }
  // Every object the engine still keeps is alive: a destroyed one went at its frame's end.
  void ExpectOnlyLiveObjects() {
    for (auto& o : engine_->Objects()) EXPECT_TRUE(o->IsAlive()) << o->Name();
    EXPECT_THAT(log_->Texts(LogLevel::Error), ::testing::IsEmpty());
  }
};

TEST_F(SceneDestroy, TreesDestroyedInOneFrameAfterTheirHandlesWereCollected) {
  struct Case {
    const char* name;
    const char* body;
  };
  const Case cases[] = {
      {"a parent and another object", R"(
        local a = SceneObject("a")
        coroutine.yield(Wait.FrameEnd())
        local parent = SceneObject("parent")
        SceneObject("child").Transform:SetParent(parent.Transform, false)
        collectgarbage() a:Destroy()
        parent:Destroy())"},
      {"two trees", R"(
        local a, b = SceneObject("a"), SceneObject("b")
        for i = 1, 3 do
          SceneObject("a" .. i).Transform:SetParent(a.Transform, false)
          SceneObject("b" .. i).Transform:SetParent(b.Transform, false)
        end
        coroutine.yield(Wait.FrameEnd())
        collectgarbage() a:Destroy() b:Destroy())"},
      {"a tree, then a deeper one", R"(
        local a = SceneObject("a")
        local mid = SceneObject("mid")
        mid.Transform:SetParent(a.Transform, false)
        SceneObject("leaf").Transform:SetParent(mid.Transform, false)
        local b = SceneObject("b")
        SceneObject("b1").Transform:SetParent(b.Transform, false)
        mid = nil
        collectgarbage() b:Destroy() a:Destroy())"},
      {"many children and no explicit collection", R"(
        local a, parent = SceneObject("a"), SceneObject("parent")
        for i = 1, 1500 do SceneObject("c" .. i).Transform:SetParent(parent.Transform, false) end
        a:Destroy() parent:Destroy())"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    records_.clear();
    RunAsRoutine(std::string(c.body) + R"(
        coroutine.yield(Wait.FrameEnd())
        Record("survived " .. tostring(SceneObject.Find("a")) .. " " .. tostring(SceneObject.Find("c1"))))",
                 3);
    EXPECT_THAT(records_, ElementsAre("survived nil nil"));
    ExpectOnlyLiveObjects();
    engine_->Destroy(*engine_->Find("driver"));
  }
}

// A handle scripts keep on part of a destroyed tree, the rest of which is gone, leads to
// nothing freed when it is passed back to the host.
TEST_F(SceneDestroy, AHandleOnPartOfADestroyedTreeReachesNothingFreed) {
  RunAsRoutine(R"(
    local root = SceneObject("root")
    local mid = SceneObject("mid")
    mid.Transform:SetParent(root.Transform, false)
    local leaf = SceneObject("leaf")
    leaf.Transform:SetParent(mid.Transform, false)
    local t = leaf.Transform
    leaf, mid = nil, nil
    root:Destroy()
    root = nil
    coroutine.yield(Wait.FrameEnd())
    collectgarbage() collectgarbage()
    local other = SceneObject("other").Transform
    local ok, err = pcall(other.SetParent, other, t, false)
    Record(tostring(t:IsAlive()) .. " " .. tostring(ok) .. " " .. tostring(err):match("the parent is destroyed"))
    Record(tostring(other:IsChildOf(t)) .. " " .. other.Owner.Name)
  )",
               3);
  EXPECT_THAT(records_, ElementsAre("false false the parent is destroyed", "false other"));
  ExpectOnlyLiveObjects();
}

// Random forests destroyed piecewise over a few frames, with handles dropped and collected
// in between, components destroyed alone, destroys after a delay and reparenting: every
// component's OnDestroy runs exactly once, an object with one is there exactly when it
// was not destroyed, none is left at the end, and (under AddressSanitizer) nothing freed
// is touched.
TEST_F(SceneDestroy, RandomTreesDestroyOrdersAndCollections) {
  Run(R"(
    Tag = {}
    function Tag:OnDestroy() gone[self.id] = (gone[self.id] or 0) + 1 end
    function Forest(seed)
      math.randomseed(seed)
      gone = {}
      local tagged = {}
      local n = math.random(2, 40)
      local held, heldT = {}, {}
      for i = 1, n do
        local o = SceneObject("o" .. i)
        -- A script component's instance holds its object: half of them go without one,
        -- so their objects go as soon as the engine lets go of them.
        if math.random() < 0.5 then o:AddComponent(Tag).id = i tagged[i] = true end
        if i > 1 and math.random() < 0.7 then
          o.Transform:SetParent(SceneObject.Find("o" .. math.random(1, i - 1)).Transform, false)
        end
        if math.random() < 0.4 then held[#held + 1] = o end
        if math.random() < 0.3 then heldT[#heldT + 1] = o.Transform end
      end
      local function any() return SceneObject.Find("o" .. math.random(1, n)) end
      for step = 1, math.random(1, 40) do
        local r = math.random(1, 11)
        if r <= 3 then
          local o = any() if o then o:Destroy() end
        elseif r == 4 then
          local h = held[math.random(1, math.max(1, #held))]
          if h and h:IsAlive() then h:Destroy() end
          local t = heldT[math.random(1, math.max(1, #heldT))]
          if t and t:IsAlive() then t.Owner:Destroy() end
        elseif r == 5 then
          local o = any() if o then o:Destroy(math.random() < 0.5 and 0 or 0.02) end
        elseif r == 6 then
          local o = any()
          local tag = o and o:GetComponent(Tag)
          if tag then tag.Component:Destroy() end
        elseif r == 7 then
          local o, p = any(), any()
          if o and p then pcall(o.Transform.SetParent, o.Transform, p.Transform, false) end
        elseif r == 8 then
          local o = any() if o and o.Transform.Parent then o.Transform:SetParent(nil) end
        elseif r == 9 then
          if #held > 0 then table.remove(held, math.random(1, #held)) end
          collectgarbage()
        elseif r == 10 then
          held = {} collectgarbage()
          local o = any()  -- below a kept transform, which may be destroyed: refused then
          local t = heldT[math.random(1, math.max(1, #heldT))]
          if o and t then pcall(o.Transform.SetParent, o.Transform, t, false) end
        else
          coroutine.yield(math.random() < 0.5 and Wait.FrameEnd() or nil)
        end
      end
      coroutine.yield(Wait.Seconds(0.1))
      coroutine.yield(Wait.FrameEnd())
      held = nil
      collectgarbage()
      for _, t in ipairs(heldT) do
        local o = any()
        if o then pcall(o.Transform.SetParent, o.Transform, t, false) end
      end
      local bad = {}
      for i = 1, n do
        local o = SceneObject.Find("o" .. i)
        local kept = o ~= nil and o:GetComponent(Tag) ~= nil
        if tagged[i] and ((gone[i] or 0) > 1 or kept == (gone[i] == 1)) then bad[#bad + 1] = i end
      end
      for i = 1, n do
        local o = SceneObject.Find("o" .. i)
        if o then o:Destroy() end
      end
      Record(#bad == 0 and "ok" or ("seed " .. seed .. ": " .. table.concat(bad, ",")))
    end
  )");
  for (int seed = 1; seed <= 150; ++seed) {
    SCOPED_TRACE(seed);
    records_.clear();
    Run("SceneObject('driver').Transform:StartRoutine(function() Forest(" + std::to_string(seed) +
        ") end)");
    for (int i = 0; i < 60 && records_.empty(); ++i) Frames(1, 0.01);
    EXPECT_THAT(records_, ElementsAre("ok"));
    engine_->Destroy(*engine_->Find("driver"));
    Frames(1);
    ExpectOnlyLiveObjects();
    EXPECT_TRUE(engine_->Objects().empty());
  }
}

// Destroying a script component, or its object, leaves nothing of its instance held by
// the host: a full collection frees it.
TEST_F(SceneDestroy, DestroyedScriptComponentsAreCollected) {
  Run(R"(
    live = setmetatable({}, { __mode = "k" })
    function Count() collectgarbage() collectgarbage() local n = 0 for _ in pairs(live) do n = n + 1 end return n end
    Empty = {}
    function Empty:Awake() live[self] = true end
    Busy = { Name = "Busy" }
    function Busy:Awake()
      live[self] = true
      self.Component:StartRoutine(function() while true do coroutine.yield() end end)
    end
    function Busy:Update() self.seen = self.Owner end
    function Busy:OnDestroy() self.last = self.Transform end
  )");
  struct Case {
    const char* name;
    const char* make;  // makes 20 instances
    int live;          // left after the frame and a full collection
  };
  const Case cases[] = {
      {"object destroyed",
       "for i = 1, 20 do local o = SceneObject('e') o:AddComponent(Empty) o:Destroy() end", 0},
      {"component destroyed",
       "for i = 1, 20 do SceneObject('e'):AddComponent(Empty).Component:Destroy() end", 0},
      {"parent destroyed", R"(
        local p = SceneObject("p")
        for i = 1, 20 do
          local o = SceneObject("e") o.Transform:SetParent(p.Transform) o:AddComponent(Busy)
        end
        p:Destroy())",
       0},
      {"with a routine and hooks, destroyed in a frame", R"(
        for i = 1, 20 do
          local o = SceneObject("e") o:AddComponent(Busy)
          o:AddComponent(Empty).Component:StartRoutine(function() coroutine.yield() o:Destroy() end)
        end)",
       0},
      {"not destroyed (the count sees live ones)",
       "for i = 1, 20 do SceneObject('keep'):AddComponent(Busy) end", 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Run(c.make);
    Frames(3);
    EXPECT_EQ(Eval<int>("return Count()"), c.live);
    while (auto* o = engine_->Find("keep")) engine_->Destroy(*o);
    Frames(1);
    EXPECT_EQ(Eval<int>("return Count()"), 0);
  }
}

}  // namespace
}  // namespace eh::engine::testing
