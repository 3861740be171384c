// Scene objects, scene files, templates, input and routines as scripts use them.
#include <gmock/gmock.h>

#include <chrono>

#include "SceneScriptFixture.h"
#include "engine/Input.h"
#include "engine/Scene.h"
#include "script/lua/Bind.h"
#include "script/lua/LuaError.h"
#include "tests/script/lua/ScriptError.h"

namespace eh::engine::testing {
namespace {

using script::testing::Chunk;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

// A host component with scene-file fields and a named message.
class Spinner : public Component {
  EH_COMPONENT(Spinner)
 public:
  // Reachable by three routes set up in SetUp: the scene-file field "Speed", the script property
  // of the same name, and the message "Boost". The other two fields are open to scene files only.
  double speed = 0;
  std::string label;
  Vector3 axis{0.f};
  // Tells whether fields were filled in before Awake ran. A Spinner added from code still has
  // speed 0 at that point, so this stays false for it; one loaded with Speed 90 sets it to true.
  bool awakeSawSpeed = false;
  void Awake() override { awakeSawSpeed = speed != 0; }
  // Writes a line only for a Spinner that was given a journal, so those made by scene files or
  // scripts are destroyed silently. The owner's name is read here, so the owner must still be
  // reachable during this hook.
  void OnDestroy() override {
    if (journal) journal->push_back("destroyed " + Owner().Name());
  }
  void Boost(double by) { speed += by; }
  // Not owned. The vector must outlive the component, because OnDestroy writes to it even when the
  // engine itself is being torn down.
  std::vector<std::string>* journal = nullptr;
};

// Makes Spinner known to the component factory and to the script environment for the length of one
// test, so that scene files, type names and the class table all lead to the same host class.
class SceneLua : public SceneScriptTest {
 protected:
  // The base goes first because the binding below needs env_. The factory calls serve lookups by
  // name, as in AddComponent("Spinner") and scene files; BindClass adds the class table that
  // scripts pass as Spinner, with its Speed property.
  void SetUp() override {
    SceneScriptTest::SetUp();
    ComponentFactory::Register<Spinner>();
    ComponentFactory::Field("Spinner", "Speed", &Spinner::speed);
    ComponentFactory::Field("Spinner", "Label", &Spinner::label);
    ComponentFactory::Field("Spinner", "Axis", &Spinner::axis);
    ComponentFactory::Message("Spinner", "Boost", &Spinner::Boost);
    script::BindClass<Spinner>(*env_, "Spinner").Base<Component>().Field("Speed", &Spinner::speed);
  }
  // The factory's registrations are static and would carry over into the next test, so the type is
  // taken out again, after the base has finished its own teardown.
  void TearDown() override {
    SceneScriptTest::TearDown();
    ComponentFactory::Unregister("Spinner");
  }
  // Returns null both when no object has the name and when the object has no Spinner, so callers
  // check the result before reading through it.
  Spinner* SpinnerOn(const std::string& name) {
    auto* o = engine_->Find(name);
    return o ? o->GetComponent<Spinner>() : nullptr;
  }
};

// The object ends up with two Spinners and one Health. Awake has run by the time AddComponent
// returns, since Hit finds hp already at 10, while Start waits for the first frame and is
// therefore recorded last.
TEST_F(SceneLua, ComponentsByTypeNameHostClassAndScriptClass) {
  Run(R"(
    local obj = SceneObject("hero")
    local s = obj:AddComponent("Spinner")
    s.Speed = 2
    Record(tostring(obj:AddComponent(Spinner).Speed))          -- by the class table
    Record(tostring(#obj:GetComponents("Spinner")) .. " " .. tostring(obj:GetComponent(Spinner) == s))

    local Health = { Name = "Health" }
    function Health:Awake() self.hp = 10 end
    function Health:Start() Record("start " .. self.Owner.Name) end
    function Health:Hit(n) self.hp = self.hp - n end
    local h = obj:AddComponent(Health)
    Record(tostring(obj:GetComponent(Health) == h) .. " " .. tostring(obj:GetComponent("Health") == h))
    Record(tostring(obj:SendNamedMessage("Hit", 3)) .. " " .. h.hp)
    Record(tostring(obj:SendNamedMessage("Boost", 5)) .. " " .. s.Speed)
    Record(tostring(SceneObject.Find("hero") == obj) .. " " .. tostring(SceneObject.Find("nobody")))
  )");
  Frames(1);
  // SendNamedMessage returns how many components took the message: Hit reaches the one Health and
  // leaves 10 - 3 = 7, Boost reaches both Spinners and takes the first from 2 to 7.0. Speeds are
  // doubles, which is why they print with a decimal point.
  EXPECT_THAT(records_,
              ElementsAre("0.0", "2 true", "true true", "1 7", "2 7.0", "true nil", "start hero"));
  EXPECT_THAT(Chunk(*env_, "SceneObject('x'):AddComponent('NoSuchThing')"),
              ThrowsMessage<script::LuaError>(HasSubstr("no component type named 'NoSuchThing'")));
}

TEST_F(SceneLua, ScriptComponentsGetHooksAndDestroyDuringAHook) {
  Run(R"(
    local Bomb = {}
    function Bomb:Update() Record("tick " .. FrameClock.FrameCount) self.Owner:Destroy() end
    function Bomb:OnDisable() Record("disable") end
    function Bomb:OnDestroy() Record("destroy") end
    SceneObject("bomb"):AddComponent(Bomb)
  )");
  // Two frames more than the bomb lives: a further tick, or a hook run twice, would show up as an
  // extra record.
  Frames(3);
  EXPECT_THAT(records_, ElementsAre("tick 1", "disable", "destroy"));
  EXPECT_EQ(engine_->Find("bomb"), nullptr);
}

TEST_F(SceneLua, SceneAloneDestroysWhatDoesNotPersistAndInAdditionKeepsIt) {
  WriteAsset("scenes/a.json", R"({"objects": [
    {"name": "Board", "position": [1, 2, 3], "components": [
        {"type": "Spinner", "fields": {"Speed": 90, "Label": "b", "Axis": [0, 1, 0]}}],
     "children": [{"name": "Piece", "active": false, "components": [{"type": "Spinner"}]}]}
  ]})");
  WriteAsset("scenes/b.json", R"({"objects": [{"name": "Extra"}]})");
  auto& journal = journal_;  // outlives the engine, whose teardown destroys the keeper
  // Keeper and Old carry the same kind of component and write to the same journal; only the
  // persist call sets them apart, so the journal shows which of the two the load destroyed.
  auto& keep = engine_->CreateSceneObject("Keeper");
  engine_->PersistAcrossSceneLoads(keep);
  auto& kept = keep.AddComponent<Spinner>();
  kept.journal = &journal;
  engine_->CreateSceneObject("Old").AddComponent<Spinner>().journal = &journal;

  Run(R"(Scenes.Load("scenes/a.json"))");
  // Load replaces the scene during a frame, so one has to pass before the checks. LoadAdditive
  // further down needs none.
  Frames(1);
  EXPECT_THAT(journal, ElementsAre("destroyed Old"));
  ASSERT_NE(SpinnerOn("Board"), nullptr);
  EXPECT_EQ(SpinnerOn("Board")->speed, 90);
  EXPECT_TRUE(SpinnerOn("Board")->awakeSawSpeed);  // fields are set before Awake
  EXPECT_EQ(SpinnerOn("Board")->axis, Vector3(0, 1, 0));
  EXPECT_EQ(engine_->Find("Board")->GetTransform().Position(), Vector3(1, 2, 3));
  // Find also returns inactive objects, which is what makes the file's "active": false observable
  // here.
  EXPECT_FALSE(engine_->Find("Piece")->IsActive());
  EXPECT_EQ(&engine_->Find("Piece")->GetTransform().Parent()->Owner(), engine_->Find("Board"));
  EXPECT_EQ(engine_->SceneName(), "scenes/a.json");

  Run(R"(Scenes.LoadAdditive("scenes/b.json"))");
  EXPECT_NE(engine_->Find("Extra"), nullptr);  // at once
  EXPECT_NE(engine_->Find("Board"), nullptr);
  EXPECT_TRUE(kept.IsAlive());
}

TEST_F(SceneLua, TemplatesInstantiateUnderAParent) {
  WriteAsset("tpl/card.json", R"({"objects": [{"name": "Card", "position": [0, 1, 0],
      "children": [{"name": "Face", "components": [{"type": "Spinner", "fields": {"Speed": 1}}]}]}]})");
  Run(R"(
    local table = SceneObject("Table")
    table.Transform.Position = Vector3(10, 0, 0)
    local a = Scenes.Instantiate("tpl/card.json", table.Transform)
    local b = Scenes.Instantiate("tpl/card.json")
    Record(tostring(a.Transform.Position) .. " " .. tostring(b.Transform.Position))
    Record(a.Transform:GetChild(1).Owner.Name .. " " .. tostring(a.Transform.Parent == table.Transform))
  )");
  // The template's position is local to the parent: (0, 1, 0) under a table at (10, 0, 0) gives
  // (10, 1, 0), and without a parent it stays (0, 1, 0). GetChild counts from 1, as Lua does.
  EXPECT_THAT(records_, ElementsAre("(10.00, 1.00, 0.00) (0.00, 1.00, 0.00)", "Face true"));
  // Instantiate hands back a single object, so a file with two roots is refused rather than cut
  // down to its first.
  WriteAsset("tpl/two.json", R"({"objects": [{"name": "A"}, {"name": "B"}]})");
  EXPECT_THAT(Chunk(*env_, "Scenes.Instantiate('tpl/two.json')"),
              ThrowsMessage<script::LuaError>(HasSubstr("a template has exactly one root object")));
}

TEST_F(SceneLua, BadSceneFilesNameFileAndPlaceAndLoadNothing) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"{\"objects\": [\n  {\"name\": \"A\",}\n]}", "bad.json:2:16: syntax error"},
      {R"({"objects": [{"name": "A", "children": [{"name": 3}]}]})",
       "bad.json: objects[0].children[0]: \"name\" (a string) expected"},
      {R"({"objects": [{"name": "A", "components": [{"type": "Nope"}]}]})",
       "bad.json: objects[0].components[0].type: unknown component type 'Nope'"},
      {R"({"objects": [{"name": "A", "components": [{"type": "Spinner", "fields": {"Sped": 1}}]}]})",
       "bad.json: objects[0].components[0].fields.Sped: Spinner has no field 'Sped'"},
      {R"({"objects": [{"name": "A", "components": [{"type": "Spinner", "fields": {"Speed": "x"}}]}]})",
       "bad.json: objects[0].components[0].fields.Speed: a number expected, got string"},
      {R"({"objects": [{"name": "A", "postion": [0, 0, 0]}]})",
       "bad.json: objects[0]: unknown key 'postion'"},
      {R"({"objects": [{"name": "A", "scale": [1, 1]}]})",
       "bad.json: objects[0].scale: an array of 3 numbers expected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    WriteAsset("bad.json", c.text);
    EXPECT_THAT(Chunk(*env_, "Scenes.LoadAdditive('bad.json')"),
                ThrowsMessage<script::LuaError>(HasSubstr(c.error)));
    // In several cases object A is well formed up to a fault deeper inside it, so this shows that
    // no half-built object stays behind. It also keeps the cases independent of each other.
    EXPECT_TRUE(engine_->Objects().empty());
  }
  // Load reports a bad path or a missing file from the call itself, although the scene change
  // waits for a frame; no frame runs here.
  EXPECT_THAT(
      Chunk(*env_, "Scenes.Load('../outside.json')"),
      ThrowsMessage<script::LuaError>(HasSubstr("a relative path inside the package's assets")));
  EXPECT_THAT(Chunk(*env_, "Scenes.Load('missing.json')"),
              ThrowsMessage<script::LuaError>(HasSubstr("missing.json: no such scene file")));
}

TEST_F(SceneLua, InjectedTouchesReachAScript) {
  // Events are queued by time before the reader exists, and each is delivered in the frame whose
  // clock reaches it. With frames of 0.1 the three groups land in frames 1, 2 and 3.
  engine_->Service<Input>().Inject(ParseInputEvents(
      "0.1 down 7 100 200\n0.2 move 7 110 190\n0.2 move 7 120 180  # two moves in one frame\n"
      "0.3 up 7 120 180\n0.3 key Space\n",
      "events.txt"));
  Run(R"(
    local Reader = {}
    function Reader:Update()
      local parts = { string.format("%.1f", FrameClock.Time), Input.TouchCount }
      for i = 1, Input.TouchCount do
        local t = Input.GetTouch(i)
        parts[#parts + 1] = string.format("%d %s %s %s", t.Id, t.Phase, tostring(t.Position), tostring(t.Delta))
      end
      if Input.KeyDown("Space") then parts[#parts + 1] = "Space" end
      Record(table.concat(parts, " | "))
    end
    SceneObject("reader"):AddComponent(Reader)
  )");
  Frames(5, 0.1);
  // The two moves at 0.2 arrive as one: the last position, with a delta over the whole frame,
  // (120, 180) - (100, 200) = (20, -20). An ended touch is still counted in the frame it ends and
  // is gone in the next.
  EXPECT_THAT(records_, ElementsAre("0.1 | 1 | 7 Began (100.00, 200.00) (0.00, 0.00)",
                                    "0.2 | 1 | 7 Moved (120.00, 180.00) (20.00, -20.00)",
                                    "0.3 | 1 | 7 Ended (120.00, 180.00) (0.00, 0.00) | Space",
                                    "0.4 | 0", "0.5 | 0"));
  EXPECT_THROW(ParseInputEvents("0.1 down 7 100\n", "e.txt"), std::invalid_argument);
  EXPECT_THAT([] { ParseInputEvents("\n0.5 jump 1\n", "e.txt"); },
              ThrowsMessage<std::invalid_argument>(HasSubstr("e.txt:2: unknown event 'jump'")));
}

// Waits over at once (a finished request among them) still resume on the next frame when
// a script's hook started the routine.
TEST_F(SceneLua, WaitsBegunInAHookResumeOnTheNextFrame) {
  // Begin acts only in the hook under test, and begun keeps FixedUpdate and Update from starting a
  // second routine in later frames. The wait is created inside the routine, after the frame number
  // was noted.
  Run(R"(
    done = WebRequest.Get("no-such-file.txt")  -- fails on a later frame: then it is done
    Starter = {}
    function Starter:Begin(hook)
      if hook ~= self.hook or self.begun then return end
      self.begun = true
      self.Component:StartRoutine(function()
        local began = FrameClock.FrameCount
        coroutine.yield(self.wait())
        Record(tostring(FrameClock.FrameCount - began))
      end)
    end
    function Starter:Start() self:Begin("Start") end
    function Starter:FixedUpdate() self:Begin("FixedUpdate") end
    function Starter:Update() self:Begin("Update") end
  )");
  // Local files are read on a worker thread: frames go on until it has answered.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The deadline keeps a request that never answers from hanging the test; the assertion below
  // then stops it, since the "done" wait would otherwise test an unfinished request.
  while (!Eval<bool>("return done.IsDone") && std::chrono::steady_clock::now() < deadline)
    Frames(1);
  ASSERT_TRUE(Eval<bool>("return done.IsDone"));
  const char* waits[] = {"nil", "Wait.Seconds(0)", "Wait.Until(function() return true end)",
                         "Wait.While(function() return false end)", "done"};
  for (const char* hook : {"Start", "FixedUpdate", "Update"})
    for (const char* wait : waits) {
      SCOPED_TRACE(std::string(hook) + ", " + wait);
      records_.clear();
      // The hook name and the wait are set after AddComponent returns, which is early enough
      // because Start, FixedUpdate and Update first run in the frames below.
      Run(std::string("local s = SceneObject('s'):AddComponent(Starter) s.hook = '") + hook +
          "' s.wait = function() return " + wait + " end");
      Frames(3, 0.02);  // a whole fixed step each frame
      // A record of 0 would mean the routine resumed within the frame that started it, and 2 that
      // a frame was lost.
      EXPECT_THAT(records_, ElementsAre("1"));
      engine_->Destroy(*engine_->Find("s"));
    }
}

TEST_F(SceneLua, TheMainScriptStartsRoutinesOnAHostObject) {
  Run(R"(
    Routines.Start(function()
      Record("a " .. FrameClock.FrameCount)
      coroutine.yield(Wait.Seconds(0.5))
      Record("b " .. FrameClock.FrameCount)
    end)
  )");
  // The routine runs up to its first yield when started, before any frame, hence "a 0". Two frames
  // of 0.25 make up the 0.5 seconds, hence "b 2"; the other two would reveal a second resume.
  Frames(4, 0.25);
  EXPECT_THAT(records_, ElementsAre("a 0", "b 2"));
  ASSERT_NE(engine_->Find("Routines"), nullptr);
  EXPECT_TRUE(engine_->Find("Routines")->IsPersistent());
  env_->Dispose();  // its host goes with the environment
  Frames(1);
  EXPECT_EQ(engine_->Find("Routines"), nullptr);
}

// Disposing an environment destroys what its code made, wherever it was put and however
// long it was to last, while its scripts can still answer the hooks; what the host made
// stays, and nothing calls into the disposed environment afterwards.
TEST_F(SceneScriptTest, DisposingAnEnvironmentDestroysWhatItsCodeMade) {
  WriteAsset("scenes/a.json", R"({"objects": [{"name": "from scene", "persist": true}]})");
  struct Case {
    const char* name;
    const char* code;
    std::function<void(Engine&)> check;  // after the dispose
    std::vector<std::string> records;    // what the scripts said while being torn down
  };
  const Case cases[] = {
      {"a persistent object with a script component",
       "local o = SceneObject('made') o:PersistAcrossSceneLoads() "
       "o:AddComponent({OnDisable = function() Record('disabled') end, "
       "OnDestroy = function() Record('destroyed') end})",
       [](Engine& e) { EXPECT_EQ(e.Find("made"), nullptr); },
       {"disabled", "destroyed"}},
      {"a child under the host's object",
       "SceneObject('child').Transform:SetParent(SceneObject.Find('host').Transform, false)",
       [](Engine& e) {
         // An ASSERT in a lambda leaves only the lambda, so the loop still goes on to its cleanup
         // and the next case.
         ASSERT_NE(e.Find("host"), nullptr);
         EXPECT_TRUE(e.Find("host")->GetTransform().Children().empty());
         EXPECT_EQ(e.Find("child"), nullptr);
       },
       {}},
      {"a component on the host's object",
       "SceneObject.Find('host'):AddComponent({Name = 'Probe', "
       "OnDestroy = function() Record('probe destroyed') end})",
       [](Engine& e) {
         ASSERT_NE(e.Find("host"), nullptr);
         EXPECT_EQ(e.Find("host")->GetComponent("Probe"), nullptr);
       },
       {"probe destroyed"}},
      {"a routine on the host's component",
       "SceneObject.Find('host').Transform:StartRoutine(function() "
       "while true do coroutine.yield(nil) end end)",
       [](Engine& e) { EXPECT_NE(e.Find("host"), nullptr); },
       {}},
      {"a tween with a script setter",
       "Tweens.Number(0, 1, 10, function(v) end)",
       [](Engine&) {},
       {}},
      {"a scene it loaded",
       "Scenes.Load('scenes/a.json')",
       [](Engine& e) { EXPECT_EQ(e.Find("from scene"), nullptr); },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& host = engine_->CreateSceneObject("host");
    // Persistent, so that the case which loads a scene does not take the host's object with it.
    host.GetEngine().PersistAcrossSceneLoads(host);
    // A separate environment for each case, so disposing it leaves the fixture's env_ in place.
    // Its Record writes to the same records_.
    auto env = std::make_unique<script::LuaEnv>();
    env->SetFunction("Record", [this](const std::string& s) { records_.push_back(s); });
    env->DoString(c.code, "t");
    // Lets the scene load take place and gets routines and tweens under way, so Dispose meets them
    // in progress.
    Frames(2);
    records_.clear();
    env->Dispose();
    // Compared before another frame runs: the hooks must have been called within Dispose, and in
    // this order. Clearing the records just before keeps out anything said earlier.
    EXPECT_EQ(records_, c.records);
    // A hook, routine or tween setter still tied to the disposed environment would get its turn in
    // these frames and show up as an error in the log.
    Frames(3);
    c.check(*engine_);
    EXPECT_TRUE(log_->Texts(LogLevel::Error).empty())
        << ::testing::PrintToString(log_->Texts(LogLevel::Error));
    env.reset();
    for (auto& o : engine_->Objects()) engine_->Destroy(*o);
    // Keeps an error from one case from being counted against the next.
    log_->Clear();
  }
}

}  // namespace
}  // namespace eh::engine::testing
