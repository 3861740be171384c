// Scene objects as trees: activation with enable/disable hooks, destroy with children,
// after a delay and during a hook, named messages, transforms, the fixed-step count.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/ComponentFactory.h"
#include "tests/engine/EngineFixture.h"

namespace eh::engine::testing {
namespace {

using ::testing::ElementsAre;

// Writes its hooks into a journal as "<object>:<hook>".
class Probe : public Component {
  EH_COMPONENT(Probe)
 public:
  explicit Probe(std::vector<std::string>* j) : j_(j) {}
  void OnEnable() override { Note("enable"); }
  void OnDisable() override { Note("disable"); }
  void OnDestroy() override { Note("destroy"); }
  void Update() override {
    Note("update");
    if (destroyInUpdate) Owner().GetEngine().Destroy(Owner());
  }
  void FixedUpdate() override { ++fixedSteps; }
  void Hit(double v) { Note("hit " + std::to_string(static_cast<int>(v))); }
  bool destroyInUpdate = false;
  int fixedSteps = 0;

 private:
  void Note(const std::string& what) { j_->push_back(Owner().Name() + ":" + what); }
  std::vector<std::string>* j_;
};

class SceneObjectsTest : public EngineTest {
 protected:
  Probe& Make(const std::string& name, SceneObject* parent = nullptr) {
    auto& o = engine_->CreateSceneObject(name);
    if (parent) o.GetTransform().SetParent(&parent->GetTransform());
    return o.AddComponent<Probe>(&journal_);
  }
};

TEST_F(SceneObjectsTest, DeactivatingAParentDisablesTheSubtreeAndReactivatingEnablesIt) {
  auto& root = Make("root").Owner();
  auto& child = Make("child", &root).Owner();
  Make("grandchild", &child);
  child.SetActive(false);  // its own flag: stays off when the parent comes back
  Make("other", &root);
  journal_.clear();

  root.SetActive(false);
  EXPECT_THAT(journal_, ElementsAre("root:disable", "other:disable"));
  EXPECT_FALSE(engine_->Find("other")->IsActiveInHierarchy());
  EXPECT_TRUE(engine_->Find("other")->IsActive());
  Frames(1);
  EXPECT_THAT(journal_, ElementsAre("root:disable", "other:disable"));  // no updates

  journal_.clear();
  root.SetActive(true);
  EXPECT_THAT(journal_, ElementsAre("root:enable", "other:enable"));
  journal_.clear();
  child.SetActive(true);
  EXPECT_THAT(journal_, ElementsAre("child:enable", "grandchild:enable"));

  // Reparenting under an inactive object disables too.
  auto& off = engine_->CreateSceneObject("off");
  off.SetActive(false);
  journal_.clear();
  child.GetTransform().SetParent(&off.GetTransform());
  EXPECT_THAT(journal_, ElementsAre("child:disable", "grandchild:disable"));
}

TEST_F(SceneObjectsTest, DestroyTakesChildrenAtFrameEndAndDuringAHook) {
  auto& root = Make("root");
  Make("child", &root.Owner());
  Frames(1);
  journal_.clear();
  root.destroyInUpdate = true;
  Frames(1);
  // The root's update destroyed it: the child's update later in the same pass no longer
  // runs, and the subtree goes at the end of the frame, disables before destroys.
  EXPECT_THAT(journal_, ElementsAre("root:update", "root:disable", "child:disable", "root:destroy",
                                    "child:destroy"));
  EXPECT_EQ(engine_->Find("child"), nullptr);
  EXPECT_TRUE(engine_->Objects().empty());
}

TEST_F(SceneObjectsTest, DestroyAfterADelayOfFrameClock) {
  auto& p = Make("later");
  engine_->DestroyAfter(p.Owner(), 0.5);
  Frames(2, 0.2);
  EXPECT_NE(engine_->Find("later"), nullptr);
  Frames(1, 0.2);  // clock 0.6: gone at the end of this frame
  EXPECT_EQ(engine_->Find("later"), nullptr);
  EXPECT_EQ(journal_.back(), "later:destroy");
}

TEST_F(SceneObjectsTest, NamedMessagesReachEveryComponentWithTheMethod) {
  // Made by hand below; its message is found through its registered type.
  ComponentFactory::Register("Probe", [] { return ComponentType::Made{}; });
  ComponentFactory::Message("Probe", "Hit", &Probe::Hit);
  auto& obj = engine_->CreateSceneObject("target");
  obj.AddComponent<Probe>(&journal_);
  obj.AddComponent<Probe>(&journal_);
  journal_.clear();
  EXPECT_EQ(obj.SendNamedMessage("Hit", 3.0), 2);
  EXPECT_EQ(obj.SendNamedMessage("Hit", int64_t{4}), 2);
  EXPECT_EQ(obj.SendNamedMessage("Missing", 1.0), 0);
  EXPECT_THAT(journal_,
              ElementsAre("target:hit 3", "target:hit 3", "target:hit 4", "target:hit 4"));
  // A wrong argument fails that receiver only, with a log line.
  EXPECT_EQ(obj.SendNamedMessage("Hit", std::string("x")), 2);
  EXPECT_EQ(log_->Texts(LogLevel::Error).size(), 2u);
  ComponentFactory::Unregister("Probe");
}

TEST_F(SceneObjectsTest, TransformsConvertBetweenLocalAndWorld) {
  auto& parent = engine_->CreateSceneObject("p").GetTransform();
  auto& child = engine_->CreateSceneObject("c").GetTransform();
  parent.SetLocalPosition({10, 0, 0});
  parent.SetLocalEulerAngles({0, 90, 0});
  parent.SetLocalScale({2, 2, 2});
  child.SetParent(&parent, false);
  child.SetLocalPosition({0, 0, 1});
  auto near = [](Vector3 a, Vector3 b) { return glm::length(a - b) < 1e-4f; };
  EXPECT_TRUE(near(child.Position(), {12, 0, 0})) << math::ToString(child.Position());
  EXPECT_TRUE(near(parent.InverseTransformPoint(child.Position()), {0, 0, 1}));
  EXPECT_TRUE(near(child.LossyScale(), {2, 2, 2}));
  child.SetPosition({10, 4, 0});
  EXPECT_TRUE(near(child.LocalPosition(), {0, 2, 0}));
  // Keeping the world place while changing parents.
  child.SetParent(nullptr, true);
  EXPECT_TRUE(near(child.Position(), {10, 4, 0}));
  EXPECT_TRUE(near(child.LocalScale(), {2, 2, 2}));
  EXPECT_THROW(parent.SetParent(&parent), std::invalid_argument);
  child.SetParent(&parent);
  EXPECT_THROW(parent.SetParent(&child), std::invalid_argument);
}

TEST_F(SceneObjectsTest, FixedStepsOverUnevenFrames) {
  engine_->SetFixedStep(0.1);
  auto& p = Make("physics");
  struct Case {
    double dt;
    int steps;
  } cases[] = {{0.05, 0}, {0.05, 1}, {0.25, 2}, {0.001, 0}, {0.049, 1}, {0.0, 0}, {1.0, 10}};
  int total = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dt);
    const int before = p.fixedSteps;
    engine_->Step(c.dt);
    EXPECT_EQ(p.fixedSteps - before, c.steps);
    total += c.steps;
  }
  EXPECT_EQ(engine_->FixedStepCount(), total);
  EXPECT_THROW(engine_->SetFixedStep(-1), std::invalid_argument);
}

}  // namespace
}  // namespace eh::engine::testing
