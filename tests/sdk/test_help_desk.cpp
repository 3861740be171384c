// HelpDeskLauncher over the simulated support SDK.
#include <gmock/gmock.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "sdk/HelpDeskLauncher.h"
#include "sdk/SimulatedSupportSdk.h"
#include "tests/sdk/SdkFixture.h"

namespace eh::sdk::testing {
namespace {

using ::testing::ElementsAre;

// Checks HelpDeskLauncher against a support UI that records what it is asked to open. Adding the
// component makes an SDK object from a template at once, and the launcher's open calls go through
// that object's main component to the UI. SetUp prepares one template and one UI, which the
// objects made from it share, so ui_ shows what any of them opened. Templates also come from the
// package-wide setting or from a JSON file, and faulty ones must leave the launcher usable but
// without effect. The last test parses account settings without an engine.
class HelpDeskTest : public SdkTest {
 protected:
  void SetUp() override {
    SdkTest::SetUp();
    SupportAccountSettings a;
    a.applicationId = "emberwatch";
    a.clientId = "client-7";
    a.helpDeskUrl = "https://help.example";
    a.locale = "de";
    a.commonTags = {"android"};
    ui_ = std::make_shared<SimulatedSupportUi>(a, false);
    template_ = MakeSupportSdkTemplate(a, ui_);
  }
  // Counts only live objects, so one that is destroyed but still listed does not distort the
  // number.
  int CountObjects(const std::string& name) const {
    int n = 0;
    for (const auto& o : engine_->Objects())
      if (o->IsAlive() && o->Name() == name) ++n;
    return n;
  }
  std::shared_ptr<SimulatedSupportUi> ui_;
  std::shared_ptr<ObjectTemplate> template_;
};

TEST_F(HelpDeskTest, TheFirstLauncherIsInstanceAndEachMakesItsOwnSdkObject) {
  // Nothing is left over from an earlier test: before the first launcher exists there is no
  // instance.
  EXPECT_EQ(HelpDeskLauncher::Instance(), nullptr);
  auto& first = engine_->CreateSceneObject("Support").AddComponent<HelpDeskLauncher>(template_);
  auto& second = engine_->CreateSceneObject("Support2").AddComponent<HelpDeskLauncher>(template_);
  EXPECT_EQ(HelpDeskLauncher::Instance().get(), &first);
  // No step was needed: the SDK object already exists when AddComponent returns. The two ASSERTs
  // guard the dereferences further down.
  ASSERT_NE(first.helpDeskObject, nullptr);
  ASSERT_NE(second.helpDeskObject, nullptr);
  EXPECT_NE(first.helpDeskObject, second.helpDeskObject);
  EXPECT_EQ(CountObjects("HelpDesk"), 2);
  ASSERT_NE(first.helpDeskMain, nullptr);
  EXPECT_EQ(&first.helpDeskMain->Owner(), first.helpDeskObject.get());
  EXPECT_EQ(first.helpDeskMain->settings.locale, "de");
  EXPECT_TRUE(first.helpDeskObject->IsPersistent());

  // Running the creation step again makes a further SDK object.
  first.Awake();
  // Two objects from the two launchers and one from the repeated Awake. The earlier object is not
  // removed or reused, so each further call adds one more persistent object.
  EXPECT_EQ(CountObjects("HelpDesk"), 3);
  EXPECT_EQ(HelpDeskLauncher::Instance().get(), &first);
}

TEST_F(HelpDeskTest, OpenRequestsReachTheUiWithEmptyTags) {
  auto& l = engine_->CreateSceneObject("Support").AddComponent<HelpDeskLauncher>(template_);
  l.OpenHelpCenter();
  l.OpenSupport();
  l.OpenSupport();
  // The account has the common tag "android", yet the recorded tags are empty: the launcher passes
  // no tags of its own and the account's are not mixed into the request.
  EXPECT_THAT(ui_->Records(), ElementsAre("OpenHelpCenter", "OpenSupportRequest tags=\"\"",
                                          "OpenSupportRequest tags=\"\""));
}

TEST_F(HelpDeskTest, ASceneLoadKeepsTheSdkObject) {
  engine_->RegisterScene("Menu", [this](engine::Engine& e) {
    e.CreateSceneObject("Support").AddComponent<HelpDeskLauncher>(template_);
  });
  engine_->RegisterScene("Battle", [](engine::Engine& e) { e.CreateSceneObject("Arena"); });
  engine_->LoadScene("Menu");
  Step();
  auto launcher = HelpDeskLauncher::Instance();
  ASSERT_NE(launcher, nullptr);
  // Both handles are taken before the second load, because Instance is null afterwards and could
  // no longer lead to the SDK object.
  auto sdkObject = launcher->helpDeskObject;
  engine_->LoadScene("Battle");
  Step();
  Step();
  EXPECT_TRUE(sdkObject->IsAlive());
  EXPECT_FALSE(launcher->IsAlive());  // the launcher's own object was not kept
  // When its launcher goes with the scene, Instance becomes null and does not keep pointing at a
  // dead component.
  EXPECT_EQ(HelpDeskLauncher::Instance(), nullptr);
  ASSERT_NE(sdkObject->GetComponent<SupportSdkMain>(), nullptr);
}

TEST_F(HelpDeskTest, AnUnsetOrFaultyTemplateLeavesNoMainAndOpensDoNothing) {
  auto throwing = std::make_shared<ObjectTemplate>();
  throwing->name = "Broken";
  throwing->instantiate = [](engine::Engine&) -> engine::SceneObject& {
    throw std::runtime_error("bad asset");
  };
  auto withoutMain = std::make_shared<ObjectTemplate>();
  withoutMain->name = "Empty";
  // This template works as such, but its object carries no SupportSdkMain for the launcher to
  // find.
  withoutMain->instantiate = [](engine::Engine& e) -> engine::SceneObject& {
    return e.CreateSceneObject("Empty");
  };
  struct Case {
    const char* name;
    std::shared_ptr<ObjectTemplate> tmpl;
    bool logged;
    bool object;
  };
  // An unset or throwing template is logged and leaves no object. A template without the main
  // component still leaves its object in place and logs nothing, so an empty error log does not
  // prove that helpDeskMain is set.
  const Case cases[] = {
      {"unset", nullptr, true, false},
      {"throwing", throwing, true, false},
      {"without the main component", withoutMain, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_->Clear();
    // The exception from the throwing template must not leave AddComponent, since the launcher is
    // used right after.
    auto& l = engine_->CreateSceneObject("Support").AddComponent<HelpDeskLauncher>(c.tmpl);
    EXPECT_EQ(l.helpDeskMain, nullptr);
    EXPECT_EQ(l.helpDeskObject != nullptr, c.object);
    EXPECT_EQ(!log_->Texts(engine::LogLevel::Error).empty(), c.logged);
    l.OpenHelpCenter();
    l.OpenSupport();
    EXPECT_TRUE(ui_->Records().empty());
  }
}

// The UI the main had is not reached once the main has none, and nothing is logged.
TEST_F(HelpDeskTest, AMainWithoutUiDoesNothing) {
  auto& l = engine_->CreateSceneObject("Support").AddComponent<HelpDeskLauncher>(template_);
  ASSERT_NE(l.helpDeskMain, nullptr);
  l.OpenHelpCenter();
  // Proves that the path to the UI works first; otherwise the unchanged list at the end would show
  // nothing.
  ASSERT_THAT(ui_->Records(), ElementsAre("OpenHelpCenter"));
  log_->Clear();
  l.helpDeskMain->ui = nullptr;
  EXPECT_NO_THROW(l.OpenHelpCenter());
  EXPECT_NO_THROW(l.OpenSupport());
  EXPECT_THAT(ui_->Records(), ElementsAre("OpenHelpCenter"));
  EXPECT_TRUE(log_->Texts().empty());
}

TEST_F(HelpDeskTest, ALauncherMadeByTypeNameTakesThePackageTemplate) {
  // Has to be set before the component is added, because the SDK object is made during
  // AddComponent. The setting is static, and the fixture's TearDown resets it.
  HelpDeskLauncher::SetPackageTemplate(template_);
  auto& l = engine_->CreateSceneObject("Support").AddComponent<HelpDeskLauncher>();
  ASSERT_NE(l.helpDeskMain, nullptr);
  EXPECT_EQ(l.helpDeskMain->settings.applicationId, "emberwatch");
}

// A template file of the package places the SDK's main with the account it stores; the
// platform's maker gives it its UI.
TEST_F(HelpDeskTest, ATemplateFileOfThePackage) {
  // The template file names its component by the text "SupportSdkMain", so the type has to be
  // registered before the file is turned into objects.
  SupportSdkMain::RegisterComponentType();
  auto made = std::make_shared<SimulatedSupportUi>(SupportAccountSettings{}, false);
  // Returns the same recorder whatever the settings are, so the test can read what the made
  // component opened. This hook is static too and is cleared in TearDown.
  SupportSdkMain::PlatformUiMaker() = [made](const SupportAccountSettings&) { return made; };
  // The fixture uses the temporary folder as the packaged assets folder, so the relative path
  // given to PackageTemplateFile finds this file.
  eh::testing::TempDir::Write((tmp_->path() / "templates/HelpDesk.json").string(),
                              R"({"objects": [{"name": "HelpDesk",
      "components": [{"type": "SupportSdkMain", "fields": {"applicationId": "emberwatch", "clientId": "c-1",
        "helpDeskUrl": "https://help.example", "locale": "fr", "commonTags": "android,,demo"}}]}]})");
  eh::testing::TempDir::Write((tmp_->path() / "templates/Plain.json").string(),
                              R"({"objects": [{"name": "HelpDesk",
      "components": [{"type": "SupportSdkMain", "fields": {"helpDeskUrl": "http://help.example"}}]}]})");
  auto& l = engine_->CreateSceneObject("Support").AddComponent<HelpDeskLauncher>(
      PackageTemplateFile("templates/HelpDesk.json"));
  ASSERT_NE(l.helpDeskMain, nullptr);
  EXPECT_EQ(l.helpDeskMain->settings.applicationId, "emberwatch");
  EXPECT_EQ(l.helpDeskMain->settings.clientId, "c-1");
  EXPECT_EQ(l.helpDeskMain->settings.locale, "fr");
  // The field is one text split at commas, and empty parts are dropped: "android,,demo" gives two
  // tags, not three.
  EXPECT_THAT(l.helpDeskMain->settings.commonTags, ElementsAre("android", "demo"));
  EXPECT_TRUE(l.helpDeskObject->IsPersistent());
  l.OpenSupport();
  EXPECT_THAT(made->Records(), ElementsAre("OpenSupportRequest tags=\"\""));

  struct Case {
    const char* name;
    const char* file;
  };
  // The second file exists and is well-formed JSON, so its http address is what makes it fail.
  // Both failures end in the same state, a logged error and no main.
  const Case faulty[] = {{"missing file", "templates/None.json"},
                         {"plain http address", "templates/Plain.json"}};
  for (const Case& c : faulty) {
    SCOPED_TRACE(c.name);
    log_->Clear();
    auto& bad = engine_->CreateSceneObject("Support").AddComponent<HelpDeskLauncher>(
        PackageTemplateFile(c.file));
    EXPECT_EQ(bad.helpDeskMain, nullptr);
    EXPECT_FALSE(log_->Texts(engine::LogLevel::Error).empty());
  }
}

TEST(SupportSettingsTest, FromJson) {
  const SupportAccountSettings s = ParseSupportSettings(
      R"({"applicationId": "a", "clientId": "c", "helpDeskUrl": "https://h", "locale": "de", "commonTags": ["x", "y"]})");
  EXPECT_EQ(s.applicationId, "a");
  EXPECT_EQ(s.clientId, "c");
  EXPECT_EQ(s.helpDeskUrl, "https://h");
  EXPECT_EQ(s.locale, "de");
  EXPECT_THAT(s.commonTags, ElementsAre("x", "y"));
  struct Case {
    const char* json;
    const char* error;
  };
  // The messages are compared in full and name the offending field. Here commonTags must be a list
  // of texts, unlike the template file's field above, which takes one comma-separated text.
  const Case bad[] = {
      {"1", "support settings: must be a JSON object"},
      {R"({"helpDeskUrl": "http://h"})",
       R"(support settings: "helpDeskUrl" must be an https:// address)"},
      {R"({"locale": 3})", R"(support settings: "locale" must be text)"},
      {R"({"commonTags": "x"})", R"(support settings: "commonTags" must be a list of texts)"},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.json);
    try {
      ParseSupportSettings(c.json);
      // Reached only when the parser accepts the input. An exception of another type is not caught
      // below and fails the test as well.
      ADD_FAILURE() << "accepted";
    } catch (const SupportSettingsError& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

}  // namespace
}  // namespace eh::sdk::testing
