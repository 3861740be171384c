// SceneSingleton: one instance per type, made on first use on a persistent object.
#include <gtest/gtest.h>

#include <memory>

#include "engine/Engine.h"
#include "util/SceneSingleton.h"

namespace eh::util::testing {

class Radio : public SceneSingleton<Radio> {
  EH_COMPONENT(Radio)
};

namespace {

TEST(SceneSingletonTest, OneInstanceOnItsOwnPersistentObjectUntilThatIsDestroyed) {
  engine::Engine e(engine::EngineConfig{});
  // One placed by hand is not the instance.
  Radio& placed = e.CreateSceneObject("Radio").AddComponent<Radio>();
  Radio& a = Radio::Instance();
  EXPECT_NE(&a, &placed);
  EXPECT_EQ(&Radio::Instance(), &a);
  EXPECT_EQ(a.Owner().Name(), "eh::util::testing::Radio");
  EXPECT_TRUE(a.Owner().IsPersistent());

  auto firstObject = a.OwnerPtr();
  e.Destroy(a.Owner());
  e.Step(0.1);
  Radio& b = Radio::Instance();
  EXPECT_NE(b.OwnerPtr(), firstObject);
  EXPECT_TRUE(b.IsAlive());
  EXPECT_EQ(&Radio::Instance(), &b);

  e.RegisterScene("Next", [](engine::Engine&) {});
  e.LoadScene("Next");
  e.Step(0.1);
  EXPECT_EQ(&Radio::Instance(), &b);
}

}  // namespace
}  // namespace eh::util::testing
