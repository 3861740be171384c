// SceneSingleton across a scene load: the instance's object is kept, so is the instance.
#include <gtest/gtest.h>

#include "engine/Engine.h"
#include "util/SceneSingleton.h"

namespace eh::util::testing {

class Radio : public SceneSingleton<Radio> {
  EH_COMPONENT(Radio)
};

namespace {

TEST(SceneSingletonSceneLoadTest, TheInstanceOutlivesASceneLoad) {
  engine::Engine e(engine::EngineConfig{});
  e.RegisterScene("Next", [](engine::Engine&) {});
  Radio& a = Radio::Instance();
  e.LoadScene("Next");
  e.Step(0.1);
  EXPECT_TRUE(a.IsAlive());
  EXPECT_EQ(&Radio::Instance(), &a);
  EXPECT_EQ(a.Owner().Name(), "eh::util::testing::Radio");
}

}  // namespace
}  // namespace eh::util::testing
