// The ad and help-desk classes as scripts reach them, by name.
#include <gmock/gmock.h>

#include <memory>

#include "engine/lua/EngineBinding.h"
#include "script/lua/LuaEnv.h"
#include "sdk/SimulatedSupportSdk.h"
#include "sdk/lua/SdkBinding.h"
#include "tests/sdk/SdkFixture.h"

namespace eh::sdk::testing {
namespace {

using ::testing::ElementsAre;

// Each test gets its own Lua environment on top of the SdkTest world, so globals set by one script
// never reach another test.
class SdkLuaTest : public SdkTest {
 protected:
  void SetUp() override {
    SdkTest::SetUp();
    script::RegisterEngineBindings();
    // Work handed to this executor runs inline, inside the call that posts it, so nothing stays
    // queued between a script and the checks after it.
    RegisterSdkBindings([](std::function<void()> work) { work(); });
    env_ = std::make_unique<script::LuaEnv>();
  }
  void TearDown() override {
    // Undoes SetUp in reverse: the environment ends while the base fixture's state still exists.
    env_.reset();
    SdkTest::TearDown();
  }
  std::unique_ptr<script::LuaEnv> env_;
};

TEST_F(SdkLuaTest, StaticFieldsAndInitialisation) {
  EXPECT_EQ(env_->Eval<std::string>("return AdManager.uniqueUserId"), "test");
  EXPECT_TRUE(env_->Eval<bool>("return AdManager.appKey == nil"));
  env_->DoString(R"(
    AdManager.uniqueUserId = "player-9"
    AdManager.appKey = "written by a script"
    AdManager.Instance:Initialized()
  )");
  // Read from C++, this shows that the script's assignment reached the static field itself and not
  // a copy on the Lua side.
  EXPECT_EQ(AdManager::uniqueUserId, "player-9");
  // The script's own text for the key is gone by now, and what Initialized() leaves is kKey.
  EXPECT_EQ(env_->Eval<std::string>("return AdManager.appKey"), kKey);
  EXPECT_FALSE(env_->Eval<bool>("return AdManager.Instance.IsPlayRewardVideo"));
  env_->DoString("AdHelper.SetAdvertiserTrackingEnabled(true)");
}

TEST_F(SdkLuaTest, AScriptShowsAVideoAndIsPaidAtTheEnd) {
  // `paid` and `ads` are globals on purpose: a `local` would end with this chunk, and the later
  // chunks use both.
  env_->DoString(R"(
    paid = 0
    ads = AdManager.Instance
    ads:Initialized()
  )");
  Step();
  env_->DoString(R"(
    assert(ads:IsRewardedVideoAvailable())
    ads:ShowRewardedVideo(function() paid = paid + 1 end)
  )");
  EXPECT_EQ(AdManager::Instance().AdFrom(), "");  // from omitted
  EXPECT_TRUE(env_->Eval<bool>("return ads.IsPlayRewardVideo"));
  StepFor(3);
  EXPECT_EQ(env_->Eval<int>("return paid"), 1);
  // A handler called by a script, with or without the ad's description.
  env_->DoString(R"(
    ads:RewardedVideoAdRewardedEvent("net")
    ads:RewardedVideoAdClosedEvent()
  )");
  EXPECT_EQ(env_->Eval<int>("return paid"), 1);  // that video was paid already
}

TEST_F(SdkLuaTest, AScriptOpensTheHelpDesk) {
  SupportAccountSettings a;
  a.locale = "de";
  auto ui = std::make_shared<SimulatedSupportUi>(a, false);
  // Set before the script adds the launcher, whose helpDeskMain must already report this
  // template's "de" on the next lines.
  HelpDeskLauncher::SetPackageTemplate(MakeSupportSdkTemplate(a, ui));
  env_->DoString(R"(
    SceneObject("Support"):AddComponent("HelpDeskLauncher")
    local l = HelpDeskLauncher.Instance
    assert(l.helpDeskMain.Locale == "de")
    assert(l.helpDeskObject:IsAlive())
    assert(l.helpDeskTemplate.Name == "HelpDesk")
    l:OpenHelpCenter()
    l:OpenSupport()
  )");
  EXPECT_THAT(ui->Records(), ElementsAre("OpenHelpCenter", "OpenSupportRequest tags=\"\""));

  // A launcher pointed at a template file of the package, its creation step run again.
  eh::testing::TempDir::Write(
      (tmp_->path() / "templates/HelpDesk.json").string(),
      R"({"objects": [{"name": "HelpDesk", "components": [{"type": "SupportSdkMain",
                                  "fields": {"locale": "fr"}}]}]})");
  // Awake is called by hand after the template is swapped. The locale moving from "de" to "fr"
  // proves helpDeskMain now comes from the new template.
  EXPECT_EQ(env_->Eval<std::string>(R"(
    local l = HelpDeskLauncher.Instance
    l.helpDeskTemplate = ObjectTemplate.FromFile("templates/HelpDesk.json")
    l:Awake()
    return l.helpDeskMain.Locale)"),
            "fr");
}

}  // namespace
}  // namespace eh::sdk::testing
