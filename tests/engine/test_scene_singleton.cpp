// SceneSingleton: one instance on a persistent object of its own, made on first use, kept
// across a scene load and made afresh once destroyed.
#include <gtest/gtest.h>

#include "engine/Engine.h"
#include "engine/SceneSingleton.h"
#include "tests/engine/EngineFixture.h"

namespace eh::engine::testing {

class Radio : public SceneSingleton<Radio> {
  EH_COMPONENT(Radio)
};

namespace {

class Ads : public SceneSingleton<Ads> {
  EH_COMPONENT(Ads)
};

class SceneSingletonTest : public EngineTest {};

TEST_F(SceneSingletonTest, OneInstanceOnAPersistentObjectUntilItIsDestroyed) {
  auto& placed = engine_->CreateSceneObject("placed").AddComponent<Ads>();  // never answered
  Ads& a = Ads::Instance();
  EXPECT_NE(&a, &placed);
  EXPECT_EQ(&Ads::Instance(), &a);
  EXPECT_EQ(a.Owner().Name(), "eh::engine::testing::(anonymous namespace)::Ads");
  EXPECT_TRUE(a.Owner().IsPersistent());
  engine_->Destroy(a.Owner());
  Ads& b = Ads::Instance();
  EXPECT_NE(&b, &a);
  EXPECT_TRUE(b.IsAlive());
  EXPECT_EQ(engine_->Find("eh::engine::testing::(anonymous namespace)::Ads"), &b.Owner());
}

TEST(SceneSingletonSceneLoadTest, TheInstanceOutlivesASceneLoad) {
  Engine e(EngineConfig{});
  e.RegisterScene("Next", [](Engine&) {});
  Radio& a = Radio::Instance();
  e.LoadScene("Next");
  e.Step(0.1);
  EXPECT_TRUE(a.IsAlive());
  EXPECT_EQ(&Radio::Instance(), &a);
  EXPECT_EQ(a.Owner().Name(), "eh::engine::testing::Radio");
}

}  // namespace
}  // namespace eh::engine::testing
