#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "ChainFixture.h"
#include "boot/HotFixMain.h"
#include "util/CoreHelper.h"

namespace eh::boot {
namespace {

using ::testing::ElementsAre;
using testing::ChainTest;
using testing::Records;

// The hotfix entry module: records its pass, then completes with the expression given
// for that pass.
std::string HotfixScript(const std::string& first, const std::string& second) {
  return "TestRecord('pass:' .. hotfixAppName)\n"
         "if hotfixAppName == 'Hotfix' then hotfix:Complete(" + first +
         ") else hotfix:Complete(" + second + ") end\n";
}

TEST_F(ChainTest, RunHotfixOutcomes) {
  struct Case {
    const char* name;
    bool wipe;  // no version file in the update directory: the boot wipes it
    std::string first, second;
    int passes;
    std::string params;  // what the main script finds in hotfixParam
  } cases[] = {
      {"one pass, flag absent", false, "{a = 1}", "nil", 1, "params:a=1"},
      {"one pass, flag false", false, "{runHotfix = false}", "nil", 1,
       "params:runHotfix=false"},
      {"second pass ends with a table", false, "{runHotfix = true}", "{b = 'x'}", 2,
       "params:b=x,runHotfix=true"},
      {"second pass ends with nil", false, "{runHotfix = true}", "nil", 2, "params:"},
      {"second pass asks again: no third", false, "{runHotfix = true}", "{runHotfix = true}",
       2, "params:runHotfix=true"},
      {"wiped, last pass nil", true, "nil", "nil", 1, "params:runHotfix=true"},
      {"wiped, two passes, last nil", true, "{runHotfix = true}", "nil", 2,
       "params:runHotfix=true"},
      {"wiped, last pass a table", true, "{c = 2.5}", "nil", 1, "params:c=2.5,runHotfix=true"},
      {"not a boolean reads as false", false, "{runHotfix = 'yes'}", "nil", 1,
       "params:runHotfix=yes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Write(AssetsDir() / "version.txt", "1 1");
    if (!c.wipe) Write(UpdateDir() / "version.txt", "1 1");
    WritePackagedArchive({Module("Hotfix.LuaHotfixMain", HotfixScript(c.first, c.second)),
                          Module("LuaMain", RecordingMain())});
    ASSERT_TRUE(BootToApp());
    std::vector<std::string> passes;
    for (auto& r : Records())
      if (r.rfind("pass:", 0) == 0) passes.push_back(r);
    if (c.passes == 1)
      EXPECT_THAT(passes, ElementsAre("pass:Hotfix"));
    else
      EXPECT_THAT(passes, ElementsAre("pass:Hotfix", "pass:ReHotfix"));
    EXPECT_EQ(RecordCount(c.params), 1);
    EXPECT_EQ(Main::clearOldHotfix, c.wipe);
    EXPECT_EQ(engine_->Find("Hotfix"), nullptr);
    EXPECT_EQ(engine_->Find("ReHotfix"), nullptr);
  }
}

TEST_F(ChainTest, NonBooleanRunHotfixWarnsAndHandsOver) {
  Write(AssetsDir() / "version.txt", "1 1");
  Write(UpdateDir() / "version.txt", "1 1");
  WritePackagedArchive({Module("Hotfix.LuaHotfixMain", HotfixScript("{runHotfix = 1}", "nil")),
                        Module("LuaMain", RecordingMain())});
  ASSERT_TRUE(BootToApp());
  EXPECT_TRUE(log_->Contains("hotfixParam.runHotfix is not a boolean; read as false"));
}

TEST_F(ChainTest, SecondCompleteInOnePassIsIgnored) {
  Write(AssetsDir() / "version.txt", "1 1");
  Write(UpdateDir() / "version.txt", "1 1");
  WritePackagedArchive(
      {Module("Hotfix.LuaHotfixMain",
              "hotfix:Complete({n = 1})\nhotfix:Complete({runHotfix = true})\n"),
       Module("LuaMain", RecordingMain())});
  ASSERT_TRUE(BootToApp());
  EXPECT_TRUE(log_->Contains("hotfix:Complete called again in the same pass; ignored"));
  EXPECT_EQ(testing::Records().front(), "params:n=1");
  StepFrames(5);
  EXPECT_EQ(log_->ContainsSubstring("Create App"), true);
  int apps = 0;
  for (auto& o : engine_->Objects()) apps += o->IsAlive() && o->Name() == "App";
  EXPECT_EQ(apps, 1);
}

TEST_F(ChainTest, TearDownWaitsOneFrameAfterComplete) {
  Write(AssetsDir() / "version.txt", "1 1");
  Write(UpdateDir() / "version.txt", "1 1");
  WritePackagedArchive({Module("Hotfix.LuaHotfixMain", "hotfix:Complete(nil)"),
                        Module("LuaMain", RecordingMain())});
  MakeEngine();
  app::RegisterAndLoadBootScene(*engine_);
  ASSERT_TRUE(StepUntil([&] { return log_->Contains("LoadHotfix"); }));
  // The stage starts, loads its archive and calls Complete; one frame later it is gone.
  ASSERT_TRUE(StepUntil([&] { return engine_->Find("Hotfix") == nullptr; }));
  EXPECT_NE(engine_->Find("App"), nullptr);
}

TEST_F(ChainTest, HotfixAppNameAndEnable) {
  Write(AssetsDir() / "version.txt", "1 1");
  Write(UpdateDir() / "version.txt", "1 1");
  WritePackagedArchive(
      {Module("Hotfix.LuaHotfixMain",
              "TestRecord(hotfixAppName .. ':' .. tostring(HotfixMethod.Enable))\n"
              "hotfix:Complete({runHotfix = hotfixAppName == 'Hotfix'})"),
       Module("LuaMain", RecordingMain())});
  ASSERT_TRUE(BootToApp());
  EXPECT_EQ(Records()[0], "Hotfix:true");
  EXPECT_EQ(Records()[1], "ReHotfix:true");
}

TEST_F(ChainTest, LoadAppLogsUnixSecondsWithThreeDecimals) {
  Write(AssetsDir() / "version.txt", "1 1");
  Write(UpdateDir() / "version.txt", "1 1");
  WritePackagedArchive({Module("Hotfix.LuaHotfixMain", "hotfix:Complete(nil)"),
                        Module("LuaMain", RecordingMain())});
  struct FixedClock : util::Clock {
    // 1700000123.4567 s after the Unix epoch.
    int64_t UtcNowTicks() const override { return util::kTicksAtUnixEpoch + 17'000'001'234'567'000; }
    int64_t LocalNowTicks() const override { return UtcNowTicks(); }
  };
  util::CoreHelper::SetClock(std::make_shared<FixedClock>());
  ASSERT_TRUE(BootToApp());
  util::CoreHelper::ResetClock();
  EXPECT_TRUE(log_->Contains("1700000123.456\tCreate App")) << ::testing::PrintToString(log_->Texts());
}

TEST_F(ChainTest, HotfixStartErrorIsLoggedAndTheStageStays) {
  Write(AssetsDir() / "version.txt", "1 1");
  Write(UpdateDir() / "version.txt", "1 1");
  WritePackagedArchive({Module("LuaMain", RecordingMain())});  // no hotfix entry module
  MakeEngine();
  app::RegisterAndLoadBootScene(*engine_);
  EXPECT_TRUE(StepUntil([&] {
    return log_->Contains("Lua Loader = Assets/LuaCode/Hotfix/LuaHotfixMain.bytes , Fail!");
  }));
  StepFrames(10);
  EXPECT_TRUE(log_->ContainsSubstring("module 'Hotfix.LuaHotfixMain' not found"));
  EXPECT_NE(engine_->Find("Hotfix"), nullptr);
  EXPECT_EQ(engine_->Find("App"), nullptr);
}

}  // namespace
}  // namespace eh::boot
