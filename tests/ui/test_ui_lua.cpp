// The UI as scripts see it: building elements, relays with script callbacks, the
// extended controls and movie playback.
#include <gmock/gmock.h>

#include "engine/lua/EngineBinding.h"
#include "engine/platform/MoviePlayer.h"
#include "script/lua/LuaEnv.h"
#include "script/lua/LuaError.h"
#include "tests/engine/ui/UiFixture.h"
#include "ui/Relays.h"
#include "ui/lua/UiBinding.h"

namespace eh::testing {
namespace {

struct InstantMoviePlayer : engine::MoviePlayer {
  struct Done : engine::AsyncWork {
    // True from the first poll, so whoever waits on this work needs no further frame for it.
    bool IsDone() const override { return true; }
  };
  std::vector<std::string> names;
  std::shared_ptr<engine::AsyncWork> PlayFullScreen(const engine::MovieRequest& r) override {
    names.push_back(r.name);
    return std::make_shared<Done>();
  }
};

// Runs scripts against a UI engine. The tests set up elements from Lua, drive pointers and frames
// from C++, and compare what the scripts wrote into their global table `seen`.
class UiLuaTest : public UiTest {
 protected:
  engine::EngineConfig Config() override {
    // Held by both the engine's configuration and the fixture, so a test can read the recorded
    // names after the engine has used the player.
    player_ = std::make_shared<InstantMoviePlayer>();
    engine::EngineConfig cfg;
    cfg.platformServices.moviePlayer = player_;
    return cfg;
  }
  void SetUp() override {
    UiTest::SetUp();
    // Both registrations come before the environment and its first script, which already uses
    // UiSurface and UiRect.
    script::RegisterEngineBindings();
    ui::RegisterUiBindings();
    env_ = std::make_unique<script::LuaEnv>();
    // These globals serve every later script of the test. Element puts anchors and pivot at 0,0,
    // so x and y count from the parent's lower-left corner: a box at 10,10 of size 50 by 50
    // reaches to 60,60. Without a parent it goes on `screen`.
    env_->DoString(R"(
      screen = UiSurface.Create("Screen")
      function Element(name, x, y, w, h, parent)
        local r = UiRect.Create(name, parent or screen.Rect)
        r:SetAnchors(0, 0, 0, 0); r:SetPivot(0, 0); r:SetPosition(x, y); r:SetSize(w, h)
        r:Add("Image")
        return r
      end
      seen = {}
    )");
  }
  void TearDown() override {
    // The environment goes before the base fixture is taken down, because its globals still hold
    // handles to elements of that fixture's engine.
    env_.reset();
    UiTest::TearDown();
  }
  // Entries are joined by a space in the order they were added, so one comparison checks both
  // which callbacks ran and their order.
  std::string Seen() { return env_->Eval<std::string>("return table.concat(seen, ' ')"); }
  std::shared_ptr<InstantMoviePlayer> player_;
  std::unique_ptr<script::LuaEnv> env_;
};

// A relay made by the host outlives the environment whose script set its callback: the
// first event after the environment is gone says once which relay held the dead callback
// and drops it, instead of an unnamed error on every frame.
TEST_F(UiLuaTest, ARelayWhoseCallbackOutlivedItsEnvironmentSaysSoOnce) {
  // The update relays are driven by the frame itself, so their `events` do nothing. HelperEnable
  // speaks only when the active state changes, so its `events` flips that state.
  struct Case {
    const char* name;
    std::function<void(engine::SceneObject&)> add;
    const char* type;
    std::function<void(engine::SceneObject&)> events;  // one frame's worth
    const char* says;
  };
  const Case cases[] = {
      {"HelperUpdate", [](auto& o) { o.template AddComponent<ui::HelperUpdate>(); }, "HelperUpdate",
       [](auto&) {}, "HelperUpdate.act on scene object 'host relay'"},
      {"HelperLateUpdate", [](auto& o) { o.template AddComponent<ui::HelperLateUpdate>(); },
       "HelperLateUpdate", [](auto&) {}, "HelperLateUpdate.act on scene object 'host relay'"},
      {"HelperFixUpdate", [](auto& o) { o.template AddComponent<ui::HelperFixUpdate>(); },
       "HelperFixUpdate", [](auto&) {}, "HelperFixUpdate.act on scene object 'host relay'"},
      {"HelperEnable", [](auto& o) { o.template AddComponent<ui::HelperEnable>(); }, "HelperEnable",
       [](auto& o) { o.SetActive(!o.IsActive()); },
       "HelperEnable.act on scene object 'host relay'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& host = engine_->CreateSceneObject("host relay");
    c.add(host);
    Frames(1);
    {
      // A second environment, closed at the end of this block while env_ lives on. The relay
      // belongs to the host object and so still holds the function afterwards.
      script::LuaEnv other;
      other.DoString(std::string("SceneObject.Find('host relay'):GetComponent('") + c.type +
                     "').act = function() end");
    }
    // Only what the six frames below report is to be counted.
    log_->Clear();
    // Six chances to report: a relay that kept the dead callback would log more than one error and
    // break the size check.
    for (int i = 0; i < 6; ++i) {
      c.events(host);
      Frames(1);
    }
    const auto errors = log_->Texts(engine::LogLevel::Error);
    ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(errors);
    EXPECT_THAT(errors[0], ::testing::HasSubstr(c.says));
    EXPECT_THAT(errors[0], ::testing::HasSubstr("disposed"));
    // The next case makes an object of the same name, and the script's SceneObject.Find must meet
    // that one, not this.
    engine_->Destroy(host);
  }
}

// Panels swapped in one frame after their elements' handles were collected, and an
// element made below a panel that is gone: nothing freed is reached.
TEST_F(UiLuaTest, PanelsDestroyedTogetherAndElementsBelowADestroyedOne) {
  // Panel keeps no handle to its four children, so the first collectgarbage can collect them
  // before the panels die. Creating "x" below the destroyed `a` must raise an error holding
  // "destroyed", which pcall turns into the first entry. The second entry shows that a1 went with
  // its panel while c1, made in the frame of the destruction, is there.
  env_->DoString(R"(
    function Panel(name)
      local p = Element(name, 0, 0, 100, 100)
      for i = 1, 4 do Element(name .. i, 0, 0, 10, 10, p):Add("Text") end
      return p
    end
    screen.Rect:StartRoutine(function()
      local a, b = Panel("a"), Panel("b")
      coroutine.yield(Wait.FrameEnd())
      collectgarbage()
      a.Owner:Destroy() b.Owner:Destroy()
      Panel("c")
      coroutine.yield(Wait.FrameEnd())
      collectgarbage()
      local ok, err = pcall(UiRect.Create, "x", a)
      seen[#seen + 1] = tostring(ok) .. " " .. tostring(err):match("destroyed")
      a = nil
      collectgarbage()
      coroutine.yield(Wait.FrameEnd())
      seen[#seen + 1] = tostring(SceneObject.Find("a1")) .. " " .. tostring(SceneObject.Find("c1") ~= nil)
      local x = SceneObject.Find("x")
      if x then x:Destroy() end
      coroutine.yield(Wait.FrameEnd())
      seen[#seen + 1] = "survived"
    end)
  )");
  // The routine waits for the end of a frame four times; five frames let it reach its last entry.
  Frames(5);
  EXPECT_EQ(Seen(), "false destroyed nil true survived");
}

// Covers setting, replacing and calling handlers from Lua, and the record they receive.
TEST_F(UiLuaTest, ScriptCallbacksOfPointerRelaysGetTheEventRecord) {
  env_->DoString(R"(
    local box = Element("Box", 10, 10, 50, 50)
    relay = box:Add("PointerDownUpEvents")
    assert(relay.OnPointerDownAction == nil)
    -- a callable table takes a function's place
    relay.OnPointerDownAction = setmetatable({}, { __call = function(self, e)
      seen[#seen + 1] = "down:" .. e.Position.x .. "," .. e.Position.y .. ":" .. e.PointerPress.Name
    end })
    relay.OnPointerUpAction = function(e) seen[#seen + 1] = "old" end
    relay.OnPointerUpAction = function(e) seen[#seen + 1] = "up:" .. tostring(e.Dragging) end
  )");
  // The handlers run inside these calls, so the result can be compared without stepping a frame.
  Ui().PointerDown(0, {20, 30});
  Ui().PointerUp(0, {20, 30});
  // "old" is missing because the second assignment to OnPointerUpAction replaced the first.
  // Dragging is false since the pointer never moved between down and up.
  EXPECT_EQ(Seen(), "down:20.0,30.0:Box up:false");
  // Scripts may fire a handler themselves with a record they hold.
  env_->DoString(R"(
    relay.OnPointerDownAction = function(e) kept = e end
  )");
  // This tap is only there to store a record in `kept`; the entry its release adds to `seen` is
  // cleared by the next script.
  Ui().PointerDown(0, {21, 31});
  Ui().PointerUp(0, {21, 31});
  // The record is used after its own event is over, and a record from a press serves for a
  // release.
  env_->DoString(R"(seen = {}; relay:OnPointerUp(kept))");
  EXPECT_EQ(Seen(), "up:false");
}

TEST_F(UiLuaTest, DragRelaysAndScrollRectExFunctionsFromScripts) {
  // The content is 200 high in a view of 50, so there is room to scroll. The begin function
  // returns false and the drag function true, which marks the drag as consumed.
  env_->DoString(R"(
    local view = Element("View", 0, 0, 100, 50)
    scroll = view:Add("ScrollRectEx")
    local content = UiRect.Create("Content", view)
    content:SetAnchors(0, 1, 1, 1); content:SetPivot(0, 1); content:SetSize(0, 200)
    scroll.Content = content
    scroll.Movement = 2
    scroll.OnDragFunc = function(e) seen[#seen + 1] = "drag"; return true end
    scroll.OnBeginDragFunc = function(e) seen[#seen + 1] = "begin"; return false end
    contentRect = content
  )");
  // The first move, from 5 to 25, both begins the drag and counts as a drag; the second, to 45, is
  // a drag only. That makes one "begin" and two "drag".
  Ui().PointerDown(0, {50, 5});
  Ui().PointerMove(0, {50, 25});
  Ui().PointerMove(0, {50, 45});
  Ui().PointerUp(0, {50, 45});
  EXPECT_EQ(Seen(), "begin drag drag");
  EXPECT_EQ(env_->Eval<double>("return contentRect.Position.y"), 0.0)
      << "every drag consumed: no scrolling";
  // A value out of range fails at the assignment, and the error names the property under
  // ScrollView although the script set it on a ScrollRectEx.
  EXPECT_THAT(
      [&] { env_->DoString("scroll.Movement = 7"); },
      ::testing::ThrowsMessage<std::exception>(::testing::HasSubstr("ScrollView.Movement")));
}

TEST_F(UiLuaTest, SliderExImmediateValueFromScripts) {
  // Setting immediateValue to 42 is clamped to the range's end, 10, and calls no listener, so
  // "now:10.0" comes first. Setting Value to 3 does call it.
  env_->DoString(R"(
    local r = Element("Slider", 0, 0, 100, 20)
    slider = r:Add("SliderEx")
    slider:SetRange(0, 10)
    slider:AddOnValueChanged(function(v) seen[#seen + 1] = "changed:" .. v end)
    slider.immediateValue = 42
    seen[#seen + 1] = "now:" .. slider.immediateValue
    slider.Value = 3
  )");
  EXPECT_EQ(Seen(), "now:10.0 changed:3.0");
}

// A callback that fails while a script sets a slider's value: the error reaching the host
// keeps the callback's own frames (the line where it called the failing helper) above the
// script's line that set the value.
TEST_F(UiLuaTest, ASliderCallbacksErrorKeepsItsFramesBelowTheSetter) {
  const char* script = R"(
    local slider = Element("Slider", 0, 0, 100, 20):Add("SliderEx")
    slider:SetRange(0, 10)
    local function refuse(v) error("value " .. v .. " refused") end
    slider:AddOnValueChanged(function(v)
      refuse(v)
    end)
    slider.Value = 3
  )";
  try {
    // The leading @ tells Lua that the chunk's name is a file name, so messages show it as
    // slider.lua.
    env_->DoString(script, "@slider.lua");
    FAIL() << "the callback's error did not reach the host";
  } catch (const script::LuaError& e) {
    EXPECT_EQ(e.Message(), "slider.lua:4: value 3.0 refused");
    const std::string& tb = e.Traceback();
    const size_t refuse = tb.find("slider.lua:4: in upvalue 'refuse'");
    const size_t callback = tb.find("slider.lua:6: in function <slider.lua:5>");
    const size_t setter = tb.find("slider.lua:8: in main chunk");
    EXPECT_NE(refuse, std::string::npos) << tb;
    EXPECT_NE(callback, std::string::npos) << tb;
    EXPECT_NE(setter, std::string::npos) << tb;
    // A Lua traceback lists the innermost call first, so the helper must stand before the callback
    // and the callback before the setter.
    EXPECT_LT(refuse, callback) << tb;
    EXPECT_LT(callback, setter) << tb;
    // The search starts at position 1 to pass over a heading at the very start; a hit would be a
    // second trace joined to the first.
    EXPECT_EQ(tb.find("stack traceback:", 1), std::string::npos) << "one trace: " << tb;
  }
}

TEST_F(UiLuaTest, LifecycleRelaysAndPlayVideoFromScripts) {
  // "Hooks" is created with nil as its parent, and the second movie has nil as its callback; both
  // must be accepted.
  env_->DoString(R"(
    local r = UiRect.Create("Hooks", nil)
    r:Add("HelperUpdate").act = function() seen[#seen + 1] = "update" end
    r:Add("HelperEnable").act = function(on) seen[#seen + 1] = "enable:" .. tostring(on) end
    hooks = r
    PlayVideo.Play("intro.mp4", function() seen[#seen + 1] = "movie over" end)
    PlayVideo.Play("quiet.mp4", nil)
  )");
  Frames(1);
  env_->DoString("hooks.Owner:SetActive(false)");
  // The enable callback was set after the relay was added, so only the switch to inactive is seen.
  // It runs within SetActive, with no frame after it.
  EXPECT_EQ(Seen(), "update movie over enable:false");
  EXPECT_THAT(player_->names, ::testing::ElementsAre("intro.mp4", "quiet.mp4"));
  EXPECT_TRUE(log_->ContainsSubstring("PlayMovie.Start : "));
  EXPECT_TRUE(log_->ContainsSubstring("PlayMovie.End : "));
  EXPECT_THAT([&] { env_->DoString("hooks:Add('NoSuchKind')"); },
              ::testing::ThrowsMessage<std::exception>(
                  ::testing::HasSubstr("no UI component kind 'NoSuchKind'")));
}

}  // namespace
}  // namespace eh::testing
