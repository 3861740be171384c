/*
 * Checks the CoreHelper calls that lean on a running engine: logging, liveness of objects,
 * component lookup by type name, preferences, resources, the clipboard and links. The fixture
 * tests act through CoreHelper and then look where the effect lands, in the captured log or in the
 * test phone's recording services. Destruction is checked right after Destroy, since the answers
 * must change before the next Step. The last test builds an engine of its own with an empty
 * configuration, so it does without the fixture, whose engine has the phone's services.
 */
#include <gmock/gmock.h>

#include <functional>

#include "engine/Object.h"
#include "tests/util/UtilFixture.h"

namespace eh::util::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

class Health : public engine::Component {
  EH_COMPONENT(Health)
};
class Armor : public engine::Component {
  EH_COMPONENT(Armor)
};

class EngineHelperTest : public UtilTest {};

TEST_F(EngineHelperTest, LogWritesAtTheThreeLevels) {
  log_->Clear();
  CoreHelper::Log("info {0}");
  CoreHelper::LogWarning("warn");
  CoreHelper::LogError("err");
  auto lines = log_->Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].level, engine::LogLevel::Info);
  // The braces come out as they went in: Log takes finished text and fills in no placeholders.
  EXPECT_EQ(lines[0].text, "info {0}");
  EXPECT_EQ(lines[1].level, engine::LogLevel::Warning);
  EXPECT_EQ(lines[1].text, "warn");
  EXPECT_EQ(lines[2].level, engine::LogLevel::Error);
  EXPECT_EQ(lines[2].text, "err");
}

// A true answer means the object can be used. Destroyed objects and null pointers both give false,
// so a caller goes on when the answer is true.
TEST_F(EngineHelperTest, IsNullIsTrueForLiveObjectsOnly) {
  auto live = engine_->CreateSceneObjectPtr("live");
  auto doomed = engine_->CreateSceneObjectPtr("doomed");
  live->AddComponent<Health>();
  // The shared pointer keeps the component's memory after Destroy, so the pointer asked about
  // further down is still valid to pass.
  std::shared_ptr<Health> health = live->GetComponentPtr<Health>();  // a holder, as scripts are
  engine_->Step(0.02);
  EXPECT_TRUE(CoreHelper::IsNull(live.get()));
  EXPECT_TRUE(CoreHelper::IsNull(health.get()));

  engine_->Destroy(*doomed);
  EXPECT_FALSE(CoreHelper::IsNull(doomed.get()));  // at once, before the frame ends
  engine_->Step(0.02);
  EXPECT_FALSE(CoreHelper::IsNull(doomed.get()));
  engine_->Destroy(*health);
  EXPECT_FALSE(CoreHelper::IsNull(health.get()));
  EXPECT_FALSE(CoreHelper::IsNull(static_cast<const engine::SceneObject*>(nullptr)));
}

TEST_F(EngineHelperTest, GetComponentFindsLiveComponentsByTypeName) {
  auto obj = engine_->CreateSceneObjectPtr("hero");
  Health& health = obj->AddComponent<Health>();
  Armor& armor = obj->AddComponent<Armor>();
  engine_->Step(0.02);

  // The bare class name is enough, without its namespace. The object and any transform of it lead
  // to the same components.
  EXPECT_EQ(CoreHelper::GetComponent(obj.get(), "Health"), &health);
  EXPECT_EQ(CoreHelper::GetComponent(&obj->GetTransform(), "Armor"), &armor);
  EXPECT_EQ(CoreHelper::GetComponent(obj.get(), "Shield"), nullptr);

  // No Step follows, yet the lookup already passes over the destroyed component, and below it
  // finds nothing on a destroyed object.
  engine_->Destroy(armor);
  EXPECT_EQ(CoreHelper::GetComponent(obj.get(), "Armor"), nullptr);
  engine_->Destroy(*obj);
  EXPECT_EQ(CoreHelper::GetComponent(obj.get(), "Health"), nullptr);

  // An unknown type gives nullptr, but a null object is an error. The cast picks the overload,
  // since a bare nullptr would fit both.
  EXPECT_THAT(
      [] { CoreHelper::GetComponent(static_cast<const engine::SceneObject*>(nullptr), "Health"); },
      ThrowsMessage<CoreHelperError>(StrEq("GetComponent: the object is null")));
  EXPECT_THAT(
      [] { CoreHelper::GetComponent(static_cast<const engine::Transform*>(nullptr), "Health"); },
      ThrowsMessage<CoreHelperError>(StrEq("GetComponent: the transform is null")));
}

TEST_F(EngineHelperTest, PreferencesAnswerEmptyTextForAbsentKeys) {
  // An absent key and a stored "" read the same, so callers cannot tell them apart through this
  // call.
  EXPECT_EQ(CoreHelper::GetPlayerPrefsString("never-set"), "");
  CoreHelper::SetPlayerPrefsString("ServerAddress", "10.0.0.1:9000");
  CoreHelper::SetPlayerPrefsString("empty", "");
  EXPECT_EQ(CoreHelper::GetPlayerPrefsString("ServerAddress"), "10.0.0.1:9000");
  CoreHelper::ClearAllPlayerPrefs();
  EXPECT_EQ(CoreHelper::GetPlayerPrefsString("ServerAddress"), "");
}

TEST_F(EngineHelperTest, EngineFactsResourcesAndClipboard) {
  EXPECT_EQ(CoreHelper::DeviceModel(), "Pixel Test");
  CoreHelper::CopyToClipboard("restore-code");
  EXPECT_THAT(phone_.clipboard->written, ElementsAre("restore-code"));

  Put((root_ / "resources" / "serverip.txt").string(), "10.1.2.3");
  // The name is given without its extension: "serverip" finds serverip.txt. A missing resource is
  // nullopt, unlike a missing preference, which is "".
  EXPECT_EQ(CoreHelper::ResourcesLoadText("serverip"), "10.1.2.3");
  EXPECT_EQ(CoreHelper::ResourcesLoadText("missing"), std::nullopt);
}

TEST_F(EngineHelperTest, OpenUrlHandsOnlyWebAndMailLinksToTheOpener) {
  struct Case {
    const char* name;
    std::string url;
    bool opened;
  };
  // The scheme is matched without regard to case, and the link is handed on as written. For http
  // the scheme alone is not enough: "http:relative" lacks the "//" and is refused.
  const Case cases[] = {
      {"https", "https://play.example.com/store?id=a&b=c", true},
      {"http, upper-case scheme", "HTTP://example.com", true},
      {"mailto", "mailto:help@example.com", true},
      {"local file", "file:///etc/passwd", false},
      {"script", "javascript:alert(1)", false},
      {"option-like text", "--help", false},
      {"http without authority", "http:relative", false},
  };
  std::vector<std::string>& opened = phone_.urls->opened;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    opened.clear();
    log_->Clear();
    CoreHelper::OpenURL(c.url);
    // The Info line is logged either way, and a refusal adds a Warning. Texts() without a level,
    // compared in the opened case, also shows that no warning came with it.
    if (c.opened) {
      EXPECT_THAT(opened, ElementsAre(c.url));
      EXPECT_THAT(log_->Texts(), ElementsAre("OpenURL: " + c.url));
    } else {
      EXPECT_THAT(opened, IsEmpty());
      EXPECT_THAT(log_->Texts(engine::LogLevel::Info), ElementsAre("OpenURL: " + c.url));
      EXPECT_THAT(log_->Texts(engine::LogLevel::Warning),
                  ElementsAre("OpenURL: only http, https and mailto URLs are opened"));
    }
  }
}

// An engine given no platform services: each call that needs one fails with a text that
// names the missing service, and nothing else happens.
TEST(EngineHelperNoPlatformTest, MissingPlatformServicesAreNamedErrors) {
  engine::Engine bare(engine::EngineConfig{});
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* error;
  };
  // The link in the last row is one that OpenURL accepts, so the failure comes from the missing
  // launcher and not from the check of the scheme.
  const Case cases[] = {
      {"device model", [] { CoreHelper::DeviceModel(); },
       "this platform has no device information"},
      {"clipboard", [] { CoreHelper::CopyToClipboard("x"); }, "this platform has no clipboard"},
      {"URL", [] { CoreHelper::OpenURL("https://example.com"); },
       "this platform has no URL launcher"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(c.call, ThrowsMessage<engine::PlatformError>(StrEq(c.error)));
  }
}

}  // namespace
}  // namespace eh::util::testing
