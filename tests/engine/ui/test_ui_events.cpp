// The raycast and the pointer events it leads to, and the controls they drive.
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "engine/Input.h"
#include "engine/ui/Controls.h"
#include "tests/engine/ui/UiFixture.h"

namespace eh::testing {
namespace {

using engine::ui::PointerEvent;

// Writes every event it receives into a shared journal as "<object>:<event>".
class Recorder : public engine::Component,
                 public engine::ui::PointerDownTarget,
                 public engine::ui::PointerUpTarget,
                 public engine::ui::PointerClickTarget,
                 public engine::ui::BeginDragTarget,
                 public engine::ui::DragTarget,
                 public engine::ui::EndDragTarget,
                 public engine::ui::DropTarget {
  EH_COMPONENT(Recorder)
 public:
  explicit Recorder(std::vector<std::string>* j) : journal(j) {}
  // Not owned. The fixture's journal outlives every recorder because TearDown destroys the engine,
  // and with it the components, before the fixture's members go.
  std::vector<std::string>* journal;
  // Recorders share one journal, so the order of its entries is the order of delivery across
  // objects, not just within one.
  void Note(const char* what) { journal->push_back(Owner().Name() + ":" + what); }
  void OnPointerDown(PointerEvent&) override { Note("down"); }
  void OnPointerUp(PointerEvent&) override { Note("up"); }
  void OnPointerClick(PointerEvent&) override { Note("click"); }
  void OnBeginDrag(PointerEvent&) override { Note("begin"); }
  void OnDrag(PointerEvent&) override { Note("drag"); }
  void OnEndDrag(PointerEvent&) override { Note("end"); }
  void OnDrop(PointerEvent&) override { Note("drop"); }
};

// A graphic that accepts pointers only on the left half of its rectangle.
class LeftHalf : public engine::ui::Image {
  EH_COMPONENT(LeftHalf)
 public:
  // Replaces the image's own answer, so a point inside the rectangle can still be refused. The
  // raycast must then go on to what lies below.
  bool IsRaycastLocationValid(glm::vec2 screen, const engine::ui::Camera*) override {
    const auto a = Rect().SurfaceArea();
    // The limit itself is refused: at x = 120 with width 80 the test is x < 160, so 130 passes and
    // 170 does not.
    return screen.x < a.min.x + a.size.x / 2;
  }
};

// Throws from every event it gets, after noting it.
class Thrower : public Recorder {
  EH_COMPONENT(Thrower)
 public:
  using Recorder::Recorder;
  // The base call comes first so that the journal shows the delivery even though the handler then
  // throws. Click and drag handlers are inherited unchanged and do not throw.
  void OnPointerDown(PointerEvent& e) override {
    Recorder::OnPointerDown(e);
    throw std::runtime_error("the down handler failed");
  }
  void OnPointerUp(PointerEvent& e) override {
    Recorder::OnPointerUp(e);
    throw std::runtime_error("the up handler failed");
  }
};

class UiEventsTest : public UiTest {
 protected:
  void SetUp() override {
    // Must run first: it creates the engine that Surface() needs.
    UiTest::SetUp();
    root_ = &Surface().Rect();
  }
  // Hands over the address of the fixture's journal, so one Take() sees the events of all recorded
  // objects in order.
  Recorder& Record(engine::SceneObject& o) { return o.AddComponent<Recorder>(&journal_); }
  // Press and release at the same point with no move between, so no drag can begin.
  void Click(glm::vec2 p) {
    Ui().PointerDown(0, p);
    Ui().PointerUp(0, p);
  }
  // Returns the entries and leaves the journal empty, so each check covers only the events since
  // the previous Take().
  std::vector<std::string> Take() { return std::exchange(journal_, {}); }

  // Points into an object the engine holds; valid from SetUp until TearDown resets the engine.
  UiRect* root_ = nullptr;
  std::vector<std::string> journal_;
};

TEST_F(UiEventsTest, RaycastPicksTheTopMostAcceptingGraphic) {
  auto& back = Box(*root_, "Back", 0, 0, 100, 100);
  auto& front = Box(*root_, "Front", 50, 0, 100, 100);
  auto& half = Box<LeftHalf>(*root_, "Half", 120, 0, 80, 100);  // accepts x < 160
  struct Case {
    const char* name;
    glm::vec2 p;
    engine::ui::Graphic* expect;
  };
  // Back spans x 0 to 100, Front 50 to 150 and Half 120 to 200. At 130 Front and Half overlap and
  // the later sibling wins; at 170 Half refuses and neither of the others reaches that far, so the
  // result is null.
  const Case cases[] = {
      {"only the back", {10, 10}, &back},
      {"both: the later sibling is on top", {60, 10}, &front},
      {"the half graphic accepts", {130, 10}, &half},
      {"the half graphic rejects: the pointer goes below", {170, 10}, nullptr},
      {"nothing there", {190, 99.5f}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto hit = Ui().Raycast(c.p);
    EXPECT_EQ(hit ? hit->graphic : nullptr, c.expect);
  }
  // Not a raycast target, an inactive parent, a disabled graphic: all let pointers through.
  front.raycastTarget = false;
  // The result is dereferenced without a check, which relies on Back lying under this point.
  EXPECT_EQ(Ui().Raycast({60, 10})->graphic, &back);
  // Each switch is put back before the next is tried, so every check has a single cause.
  front.raycastTarget = true;
  front.SetEnabled(false);
  EXPECT_EQ(Ui().Raycast({60, 10})->graphic, &back);
  front.SetEnabled(true);
  auto& group = Child(*root_, "Group", 0, 0, 200, 100);
  auto& inner = Box(group, "Inner", 0, 0, 30, 30);
  EXPECT_EQ(Ui().Raycast({10, 10})->graphic, &inner);
  // Only the parent is switched off; Inner itself is untouched, yet it must drop out of the
  // raycast.
  group.Owner().SetActive(false);
  EXPECT_EQ(Ui().Raycast({10, 10})->graphic, &back);
  // A surface with a higher sort order lies above.
  auto& top = Surface("Top");
  top.sortOrder = 5;
  auto& cover = Box(top.Rect(), "Cover", 0, 0, 20, 20);
  EXPECT_EQ(Ui().Raycast({10, 10})->graphic, &cover);
}

TEST_F(UiEventsTest, PressAndReleaseGiveDownUpAndClickToTheReceiversAboveTheHit) {
  auto& panel = Box(*root_, "Panel", 0, 0, 100, 100);
  Record(panel.Owner());
  // Covers 10 to 30 on both axes, so a press at (15, 15) hits Label first and its events have to
  // climb to Panel.
  auto& label = Box(panel.Rect(), "Label", 10, 10, 20, 20);  // no receivers of its own
  (void)label;
  Click({15, 15});
  EXPECT_THAT(Take(), ::testing::ElementsAre("Panel:down", "Panel:up", "Panel:click"));
  // Released outside: up, no click.
  Ui().PointerDown(0, {15, 15});
  // The up goes to the object that took the press, although the pointer is now over nothing. A
  // click also needs the release to land back on it.
  Ui().PointerUp(0, {150, 50});
  EXPECT_THAT(Take(), ::testing::ElementsAre("Panel:down", "Panel:up"));
  // Pressed on nothing: nothing.
  Click({150, 50});
  EXPECT_TRUE(Take().empty());
}

TEST_F(UiEventsTest, DragsStartAtTheThresholdAndEndWithDropAndEndDrag) {
  auto& source = Box(*root_, "Source", 0, 0, 50, 50);
  Record(source.Owner());
  auto& target = Box(*root_, "Target", 100, 0, 50, 50);
  Record(target.Owner());
  Ui().dragThreshold = 10.f;

  // Below the threshold: no drag, still a click.
  Ui().PointerDown(0, {10, 10});
  // A move of (5, 5) is about 7.1 long, short of the threshold of 10.
  Ui().PointerMove(0, {15, 15});
  Ui().PointerUp(0, {15, 15});
  EXPECT_THAT(Take(), ::testing::ElementsAre("Source:down", "Source:up", "Source:click"));

  Ui().PointerDown(0, {10, 10});
  // Exactly 10 from the press: reaching the threshold is enough. This one move gives both the
  // begin and the first drag.
  Ui().PointerMove(0, {20, 10});
  // Kept beyond the release, to see below that the event's drag flag is cleared.
  auto e = Ui().Pointer(0);
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->dragging);
  EXPECT_EQ(e->delta, glm::vec2(10, 0));
  Ui().PointerMove(0, {110, 10});
  Ui().PointerUp(0, {110, 10});
  // The drop goes to the object under the release point and comes before the source's end, and a
  // press that became a drag gives no click.
  EXPECT_THAT(Take(),
              ::testing::ElementsAre("Source:down", "Source:begin", "Source:drag", "Source:drag",
                                     "Source:up", "Target:drop", "Source:end"));
  EXPECT_FALSE(e->dragging);
  EXPECT_EQ(Ui().Pointer(0), nullptr);
}

TEST_F(UiEventsTest, ButtonsClickOnlyWhileInteractable) {
  auto& img = Box(*root_, "Button", 0, 0, 50, 50);
  auto& button = img.Owner().AddComponent<engine::ui::Button>();
  int clicks = 0;
  button.onClick.AddListener([&] { ++clicks; });
  Click({5, 5});
  EXPECT_EQ(clicks, 1);
  button.interactable = false;
  Click({5, 5});
  EXPECT_EQ(clicks, 1);
}

TEST_F(UiEventsTest, SlidersClampRoundAndRaiseOneEventPerChange) {
  auto& img = Box(*root_, "Slider", 0, 0, 100, 20);
  auto& slider = img.Owner().AddComponent<engine::ui::Slider>();
  std::vector<float> changes;
  slider.onValueChanged.AddListener([&](float v) { changes.push_back(v); });
  slider.SetRange(0.f, 10.f);
  struct Case {
    const char* name;
    float set;
    bool whole;
    float expect;
    bool event;
  };
  // The cases share one slider and depend on their order: each starts from the value the one
  // before left, 2.5, 2.5, 10, 0, then 7.
  const Case cases[] = {
      {"inside", 2.5f, false, 2.5f, true},
      {"same value: no event", 2.5f, false, 2.5f, false},
      {"above the range", 12.f, false, 10.f, true},
      {"below the range", -3.f, false, 0.f, true},
      {"whole numbers round", 6.6f, true, 7.f, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    changes.clear();
    slider.SetWholeNumbers(c.whole);
    // Switching whole numbers may itself change the value, so anything it raised is dropped and
    // only SetValue is counted.
    changes.clear();
    slider.SetValue(c.set);
    EXPECT_EQ(slider.Value(), c.expect);
    EXPECT_EQ(changes.size(), c.event ? 1u : 0u);
  }
  slider.SetWholeNumbers(false);
  changes.clear();
  slider.SetValueSilently(4.f);
  EXPECT_EQ(slider.Value(), 4.f);
  EXPECT_TRUE(changes.empty());
  // Pressing at 30% of its width, then dragging to 80%.
  Ui().PointerDown(0, {30, 10});
  // The press alone sets the value: 30 of 100 across a range of 0 to 10 gives 3.
  EXPECT_FLOAT_EQ(slider.Value(), 3.f);
  Ui().PointerMove(0, {80, 10});
  Ui().PointerUp(0, {80, 10});
  EXPECT_FLOAT_EQ(slider.Value(), 8.f);
  // The release at the same place as the last move adds no third entry.
  EXPECT_THAT(changes, ::testing::ElementsAre(3.f, 8.f));
}

TEST_F(UiEventsTest, ScrollViewsMoveTheirContentClampedOrElastic) {
  // A 100 x 50 view with 100 x 200 content hanging from its top.
  auto& viewImg = Box(*root_, "View", 0, 0, 100, 50);
  auto& view = viewImg.Owner().AddComponent<engine::ui::ScrollView>();
  auto& content = engine_->CreateSceneObject("Content").AddComponent<UiRect>();
  content.SetParent(&viewImg.Rect());
  // Stretched to the view's width and hung from its top edge, so y = 0 shows the start of the
  // content and a positive y moves it up. The range is 0 to 150.
  content.anchorMin = {0, 1};
  content.anchorMax = {1, 1};
  content.pivot = {0, 1};
  content.sizeDelta = {0, 200};
  view.SetContent(&content);
  view.horizontal = false;

  auto drag = [&](float fromY, float toY) {
    Ui().PointerDown(0, {50, fromY});
    // A first step of 11 in the drag's direction starts the drag before the long move. It counts
    // towards the distance: 10 to 40 moves the content by the full 30.
    Ui().PointerMove(0, {50, fromY + (toY > fromY ? 11.f : -11.f)});
    Ui().PointerMove(0, {50, toY});
    Ui().PointerUp(0, {50, toY});
  };

  view.movement = engine::ui::ScrollMovement::Clamped;
  drag(10, 40);  // up by 30, inside the range
  EXPECT_FLOAT_EQ(content.anchoredPosition.y, 30.f);
  drag(10, 45);  // 30 + 35: still inside
  EXPECT_FLOAT_EQ(content.anchoredPosition.y, 65.f);
  // Set directly to start near the end of the range, so that the next drag has to overrun it.
  content.anchoredPosition.y = 140.f;
  drag(10, 45);  // would reach 175: clamped at 150 (200 - 50)
  EXPECT_FLOAT_EQ(content.anchoredPosition.y, 150.f);
  drag(45, 5);  // back down by 40
  EXPECT_FLOAT_EQ(content.anchoredPosition.y, 110.f);

  view.movement = engine::ui::ScrollMovement::Elastic;
  content.anchoredPosition.y = 0.f;
  Ui().PointerDown(0, {50, 40});
  Ui().PointerMove(0, {50, 20});
  Ui().PointerMove(0, {50, 0});  // 40 beyond the top: follows by less
  const float stretched = content.anchoredPosition.y;
  EXPECT_LT(stretched, 0.f);
  EXPECT_GT(stretched, -40.f);
  Ui().PointerUp(0, {50, 0});
  Frames(1);
  // The spring moves as the engine steps, so the release alone is not enough to see it; one frame
  // shows the direction and the next 60, about a second, the rest position.
  EXPECT_GT(content.anchoredPosition.y, stretched);  // springing back
  Frames(60);
  EXPECT_NEAR(content.anchoredPosition.y, 0.f, 1e-3f);
}

TEST_F(UiEventsTest, TouchesOfTheInputDriveThePointerEvents) {
  auto& source = Box(*root_, "Source", 0, 0, 50, 50);
  Record(source.Owner());
  auto& target = Box(*root_, "Target", 100, 0, 50, 50);
  Record(target.Owner());
  struct Case {
    const char* name;
    const char* events;  // from the second frame on, one frame per 0.1 s
    std::vector<std::string> expect;
  };
  // Each case uses touch ids of its own. In the drag case both moves fall at 0.2 and still give a
  // drag each, so moves of one frame are not merged.
  const Case cases[] = {
      {"a tap clicks",
       "0.1 down 1 10 10\n0.1 up 1 10 10\n",
       {"Source:down", "Source:up", "Source:click"}},
      {"a drag onto the target drops",
       "0.1 down 2 10 10\n0.2 move 2 60 10\n0.2 move 2 110 10\n0.3 up 2 110 10\n",
       {"Source:down", "Source:begin", "Source:drag", "Source:drag", "Source:up", "Target:drop",
        "Source:end"}},
      {"a cancelled press neither clicks nor drops",
       "0.1 down 3 10 10\n0.2 move 3 110 10\n0.3 cancel 3\n",
       {"Source:down", "Source:begin", "Source:drag", "Source:up", "Source:end"}},
      {"a cancelled tap ends the press without a click",
       "0.1 down 4 10 10\n0.2 cancel 4\n",
       {"Source:down", "Source:up"}},
      {"two touches are two pointers",
       "0.1 down 5 10 10\n0.1 down 6 110 10\n0.2 up 6 110 10\n0.3 up 5 10 10\n",
       {"Source:down", "Target:down", "Target:up", "Target:click", "Source:up", "Source:click"}},
      {"moves and ups of unknown touches reach nothing", "0.1 move 9 10 10\n0.1 up 9 10 10\n", {}},
  };
  auto& input = engine_->Service<engine::Input>();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const double start = engine_->Time();
    auto events = engine::ParseInputEvents(c.events, "events.txt");
    // The engine runs on through all cases, so times written from zero are shifted to the case's
    // start.
    for (auto& e : events) e.time += start;
    input.Inject(events);
    // Six steps of 0.1 s reach past the latest event, at 0.3.
    Frames(6, 0.1);
    EXPECT_EQ(Take(), c.expect);
    // Nothing queued and no touch held, so no case leaks into the next.
    EXPECT_EQ(input.PendingEvents(), 0u);
    EXPECT_EQ(input.TouchCount(), 0);
  }
}

TEST_F(UiEventsTest, AFailingReceiverIsLoggedAndThePointerGoesOn) {
  auto& button = Box(*root_, "Button", 0, 0, 50, 50);
  button.Owner().AddComponent<Thrower>(&journal_);
  // Neither exception may leave these calls, and the click must still follow the up that threw.
  Click({10, 10});
  EXPECT_THAT(Take(), ::testing::ElementsAre("Button:down", "Button:up", "Button:click"));
  // The pointer is released in spite of the failed handlers; otherwise the next press would meet a
  // stale one.
  EXPECT_EQ(Ui().Pointer(0), nullptr);
  EXPECT_TRUE(log_->ContainsSubstring("the down handler failed"));
  EXPECT_TRUE(log_->ContainsSubstring("the up handler failed"));
  // From the input, the same: the next event of the frame still arrives.
  engine_->Service<engine::Input>().Inject(
      engine::ParseInputEvents("0 down 1 10 10\n0 up 1 10 10\n", "events.txt"));
  Frames(3);
  EXPECT_THAT(Take(), ::testing::ElementsAre("Button:down", "Button:up", "Button:click"));
}

}  // namespace
}  // namespace eh::testing
