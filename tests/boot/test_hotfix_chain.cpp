/*
 * Runs the start-up chain on Lua scripts written for each test: a hotfix stage, perhaps a second
 * pass of it, then the main script in the App object. Version files and scripts go to disk before
 * the engine starts, because the chain reads them from there. The scripts report through
 * TestRecord, and the tests judge the outcome from Records(), the log and the objects alive in the
 * engine. Main's static state, the records and the log outlast a single boot, so tests that loop
 * over cases rebuild the fixture or clear these by hand between rounds.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>

#include "ChainFixture.h"
#include "boot/HotFixMain.h"
#include "util/CoreHelper.h"

namespace eh::boot {
namespace {

using testing::ChainTest;
using ::testing::ElementsAre;
using testing::Records;

// The hotfix entry module: records its pass, then completes with the expression given
// for that pass.
std::string HotfixScript(const std::string& first, const std::string& second) {
  // Both arguments are pasted in as Lua source, so a string value brings its own quotes, as in {b
  // = 'x'}. Any stage name other than 'Hotfix' gets the second expression.
  return "TestRecord('pass:' .. hotfixAppName)\n"
         "if hotfixAppName == 'Hotfix' then hotfix:Complete(" +
         first + ") else hotfix:Complete(" + second + ") end\n";
}

// The table pins down how the passes' results add up. A table from the second pass is merged into
// what the first one left: {runHotfix = true} and then {b = 'x'} reach the main script as
// b=x,runHotfix=true. A nil from the second pass drops the first pass's entries, and params: with
// nothing after it means no entries. After a wipe runHotfix=true is there even when the only pass
// completed with nil.
TEST_F(ChainTest, RunHotfixOutcomes) {
  struct Case {
    const char* name;
    bool wipe;  // no version file in the update directory: the boot wipes it
    std::string first, second;
    int passes;
    std::string params;  // what the main script finds in hotfixParam
  } cases[] = {
      {"one pass, flag absent", false, "{a = 1}", "nil", 1, "params:a=1"},
      {"one pass, flag false", false, "{runHotfix = false}", "nil", 1, "params:runHotfix=false"},
      {"second pass ends with a table", false, "{runHotfix = true}", "{b = 'x'}", 2,
       "params:b=x,runHotfix=true"},
      {"second pass ends with nil", false, "{runHotfix = true}", "nil", 2, "params:"},
      {"second pass asks again: no third", false, "{runHotfix = true}", "{runHotfix = true}", 2,
       "params:runHotfix=true"},
      {"wiped, last pass nil", true, "nil", "nil", 1, "params:runHotfix=true"},
      {"wiped, two passes, last nil", true, "{runHotfix = true}", "nil", 2,
       "params:runHotfix=true"},
      {"wiped, last pass a table", true, "{c = 2.5}", "nil", 1, "params:c=2.5,runHotfix=true"},
      {"not a boolean reads as false", false, "{runHotfix = 'yes'}", "nil", 1,
       "params:runHotfix=yes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The framework has already called SetUp once, so each round first takes that fixture down and
    // builds a new one. The last SetUp is matched by the framework's own TearDown.
    TearDown();
    SetUp();
    Write(AssetsDir() / "version.txt", "1 1");
    if (!c.wipe) Write(UpdateDir() / "version.txt", "1 1");
    WritePackagedArchive({Module("Hotfix.LuaHotfixMain", HotfixScript(c.first, c.second)),
                          Module("LuaMain", RecordingMain())});
    ASSERT_TRUE(BootToApp());
    std::vector<std::string> passes;
    // The main script writes its params line to the same list, so only the hotfix passes are
    // picked out, in the order they ran.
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

// An update installed as the hotfix scripts install one (download the archive, write the
// version file, ask for a second pass) over an update directory that a link led elsewhere:
// the install lands in the update directory itself, the second pass and the main script
// run from it, and nothing behind the link changes.
TEST_F(ChainTest, InstallOverALinkedUpdateDirectoryStaysInside) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    // The lambdas call UpdateDir() when place runs, not when the table is built, so they see the
    // paths as they are after the round's own SetUp.
    std::function<void(const fs::path& outside)> place;
  } cases[] = {
      {"update directory links elsewhere",
       [&](const fs::path& outside) { fs::create_directory_symlink(outside, UpdateDir()); }},
      {"its assets folder links elsewhere",
       [&](const fs::path& outside) {
         // A real update directory with a version file, so that the link sits one level down, at
         // the folder the archive is installed into.
         Write(UpdateDir() / "version.txt", "1 1");
         fs::create_directory_symlink(outside / "assets", UpdateDir() / "assets");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    const fs::path outside = root_ / "outside", next = root_ / "next.assetpk";
    // Serves both as the content to set up behind the link and as the expected content after the
    // boot.
    const std::map<std::string, std::string> outsideFiles = {
        {"version.txt", "1 1"}, {"assets/luacode.assetpk", "old"}, {"deep/er/save.dat", "save"}};
    for (const auto& [rel, text] : outsideFiles) Write(outside / rel, text);
    // The package's 2 1 is ahead of the 1 1 behind the link, and the script then installs 3 1,
    // ahead of both.
    Write(AssetsDir() / "version.txt", "2 1");
    // The version file is written in the download's callback, so it never announces an archive
    // that has not arrived yet. Complete is called there too, which keeps the first pass open
    // until the install is done. The packaged main script records a different line from the
    // downloaded one, so the records show which archive was run.
    WritePackagedArchive({Module("Hotfix.LuaHotfixMain", R"(
      local root = CoreHelper.CombinePath({ Application.PersistentDataDir, "hotfix" })
      local dl = WebRequest.Download(")" + next.string() + R"(",
                                     CoreHelper.CombinePath({ root, "assets", "luacode.assetpk" }))
      dl:OnComplete(function(d)
        TestRecord("download:" .. d.Error)
        CoreHelper.WriteStringToFile(CoreHelper.CombinePath({ root, "version.txt" }), "3 1\n")
        hotfix:Complete({ runHotfix = true })
      end))"),
                          Module("LuaMain", "TestRecord('main:packaged') MainValue = {}")});
    engine::WriteArchive(next, {Module("Hotfix.LuaHotfixMain", "hotfix:Complete(nil)"),
                                Module("LuaMain", "TestRecord('main:next')\n" + RecordingMain())});
    // Creating a symlink makes no parent folders, so the data folder has to exist before the first
    // case places its link there.
    fs::create_directories(root_ / "data");
    c.place(outside);
    ASSERT_TRUE(BootToApp());
    EXPECT_EQ(RecordCount("download:"), 1);
    EXPECT_EQ(RecordCount("main:next"), 1);
    // A file that was deleted reads back as an empty string and fails as well, since none of the
    // expected texts is empty.
    for (const auto& [rel, text] : outsideFiles) {
      std::ifstream in(outside / rel, std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text) << rel;
    }
    // symlink_status examines the entry itself. Plain status would follow a link and report its
    // target, so a link left in place would go unnoticed.
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(UpdateDir())));
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(UpdateDir() / "assets")));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(UpdateDir() / "assets/luacode.assetpk")));
  }
}

// The number 1 counts as true in Lua, but the host accepts only a real boolean for this flag.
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
  WritePackagedArchive({Module("Hotfix.LuaHotfixMain",
                               "hotfix:Complete({n = 1})\nhotfix:Complete({runHotfix = true})\n"),
                        Module("LuaMain", RecordingMain())});
  ASSERT_TRUE(BootToApp());
  EXPECT_TRUE(log_->Contains("hotfix:Complete called again in the same pass; ignored"));
  // The hotfix script records nothing here, so the first record is the main script's. It shows the
  // first call's table, without the runHotfix of the second call.
  EXPECT_EQ(testing::Records().front(), "params:n=1");
  // Further frames give a wrongly accepted second call time to start another pass or another App
  // before the objects are counted.
  StepFrames(5);
  EXPECT_EQ(log_->ContainsSubstring("Create App"), true);
  int apps = 0;
  // Objects() can still list destroyed objects, hence the IsAlive check; each match adds 1.
  for (auto& o : engine_->Objects()) apps += o->IsAlive() && o->Name() == "App";
  EXPECT_EQ(apps, 1);
}

TEST_F(ChainTest, TearDownWaitsOneFrameAfterComplete) {
  Write(AssetsDir() / "version.txt", "1 1");
  Write(UpdateDir() / "version.txt", "1 1");
  WritePackagedArchive(
      {Module("Hotfix.LuaHotfixMain", "hotfix:Complete(nil)"), Module("LuaMain", RecordingMain())});
  MakeEngine();
  app::RegisterAndLoadBootScene(*engine_);
  // No object named Hotfix exists before the stage is made, so without this wait the next one
  // could succeed at once.
  ASSERT_TRUE(StepUntil([&] { return log_->Contains("LoadHotfix"); }));
  // The stage starts, loads its archive and calls Complete; one frame later it is gone.
  ASSERT_TRUE(StepUntil([&] { return engine_->Find("Hotfix") == nullptr; }));
  EXPECT_NE(engine_->Find("App"), nullptr);
}

TEST_F(ChainTest, HotfixAppNameAndEnable) {
  Write(AssetsDir() / "version.txt", "1 1");
  Write(UpdateDir() / "version.txt", "1 1");
  WritePackagedArchive({Module("Hotfix.LuaHotfixMain",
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
  WritePackagedArchive(
      {Module("Hotfix.LuaHotfixMain", "hotfix:Complete(nil)"), Module("LuaMain", RecordingMain())});
  struct FixedClock : util::Clock {
    // 1700000123.4567 s after the Unix epoch.
    int64_t UtcNowTicks() const override {
      // A tick is 100 ns, so 10,000,000 make a second and the offset is 1700000123.4567 s. The log
      // line is expected to end in .456, so the further digits are cut off; rounding would give
      // .457.
      return util::kTicksAtUnixEpoch + 17'000'001'234'567'000;
    }
    int64_t LocalNowTicks() const override { return UtcNowTicks(); }
  };
  // The clock is shared static state, so it must be replaced before the boot writes the line under
  // test.
  util::CoreHelper::SetClock(std::make_shared<FixedClock>());
  ASSERT_TRUE(BootToApp());
  util::CoreHelper::ResetClock();
  EXPECT_TRUE(log_->Contains("1700000123.456\tCreate App"))
      << ::testing::PrintToString(log_->Texts());
}

TEST_F(ChainTest, HotfixStartErrorIsLoggedAndTheStageStays) {
  Write(AssetsDir() / "version.txt", "1 1");
  Write(UpdateDir() / "version.txt", "1 1");
  // LuaMain is present, so a missing App later on can only come from the failed hotfix stage.
  WritePackagedArchive({Module("LuaMain", RecordingMain())});  // no hotfix entry module
  MakeEngine();
  app::RegisterAndLoadBootScene(*engine_);
  EXPECT_TRUE(StepUntil([&] {
    return log_->Contains("Lua Loader = Assets/LuaCode/Hotfix/LuaHotfixMain.bytes , Fail!");
  }));
  // Ten more frames show that the error neither removes the stage nor lets the chain move on to
  // the App.
  StepFrames(10);
  EXPECT_TRUE(log_->ContainsSubstring("module 'Hotfix.LuaHotfixMain' not found"));
  EXPECT_NE(engine_->Find("Hotfix"), nullptr);
  EXPECT_EQ(engine_->Find("App"), nullptr);
}

}  // namespace
}  // namespace eh::boot

namespace eh::boot {
namespace {

using testing::ChainTest;
using testing::Records;

// A stage whose scripts never call Complete keeps waiting, saying so every 10 s of frame
// clock; one that completes in time says nothing.
TEST_F(ChainTest, StageWithoutCompleteWarnsEveryTenSeconds) {
  struct Case {
    const char* name;
    std::string hotfix;
    std::vector<std::string> warnings;  // after 25 s
  };
  const Case cases[] = {
      {"never completes",
       "TestRecord('started')",
       {"Hotfix stage Hotfix: hotfix:Complete has not been called after 10 s; still waiting",
        "Hotfix stage Hotfix: hotfix:Complete has not been called after 20 s; still waiting"}},
      {"completes after 5 s",
       "TestRecord('started') HotFixMain.Instance:StartRoutine(function() "
       "coroutine.yield(Wait.Seconds(5)) hotfix:Complete(nil) end)",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // This loop keeps one fixture and clears the shared state itself, including anything the
    // previous engine recorded while it was torn down.
    Main::ResetForTests();
    Records().clear();
    log_->Clear();
    Write(AssetsDir() / "version.txt", "1 1");
    Write(UpdateDir() / "version.txt", "1 1");
    WritePackagedArchive(
        {Module("Hotfix.LuaHotfixMain", c.hotfix), Module("LuaMain", RecordingMain())});
    MakeEngine();
    app::RegisterAndLoadBootScene(*engine_);
    // Small frames until the scripts run (their archive loads on a worker), then big ones.
    ASSERT_TRUE(StepUntil([&] { return !Records().empty(); }));
    log_->Clear();  // the start's own lines (the package names no signing key) are not counted
    const double started = engine_->Time();
    // One long frame brings the clock to 9.8 s however long the scripts took to load, and the next
    // one to 9.9 s, both just short of the first warning.
    engine_->Step(9.8 - started);
    EXPECT_TRUE(log_->Texts(engine::LogLevel::Warning).empty());
    engine_->Step(0.1);
    EXPECT_TRUE(log_->Texts(engine::LogLevel::Warning).empty());
    // Sixteen frames of 1 s take the clock from 9.9 s to 25.9 s, past the marks at 10 s and 20 s
    // but short of 30 s, so two warnings are due.
    for (int i = 0; i < 16; ++i) engine_->Step(1.0);
    EXPECT_EQ(log_->Texts(engine::LogLevel::Warning), c.warnings);
    // A case that expects no warnings is the one that completes, so its stage must be gone, while
    // the other stage must still be waiting.
    EXPECT_EQ(engine_->Find("Hotfix") != nullptr, !c.warnings.empty());
    engine_.reset();
  }
}

TEST_F(ChainTest, MainScriptWithoutMainValueSaysSo) {
  Write(AssetsDir() / "version.txt", "1 1");
  Write(UpdateDir() / "version.txt", "1 1");
  WritePackagedArchive({Module("Hotfix.LuaHotfixMain", "hotfix:Complete(nil)"),
                        Module("LuaMain", "TestRecord('main ran')")});
  MakeEngine();
  app::RegisterAndLoadBootScene(*engine_);
  ASSERT_TRUE(StepUntil([&] { return !Records().empty(); }));
  // The record is made while the main script is still running, so the host needs a little longer
  // to find that MainValue is missing.
  StepFrames(2);
  EXPECT_TRUE(log_->Contains(
      "The main script set no MainValue: no frame, key or pause reaches the scripts"));
  ASSERT_NE(App::Instance, nullptr);
  EXPECT_EQ(App::Instance->MainScriptValue(), nullptr);
}

// A development reload: the running scripts are told UnInit and go; the chain starts
// again at a first hotfix pass (so a second pass may run again) and picks up the new code,
// in the same engine and data folder.
TEST_F(ChainTest, RestartFromHotfixStageRunsTheWholeChainAgain) {
  Write(AssetsDir() / "version.txt", "1 1");
  Write(UpdateDir() / "version.txt", "1 1");
  const std::string hotfix =
      "TestRecord('pass ' .. hotfixAppName)\n"
      "hotfix:Complete({runHotfix = hotfixAppName == 'Hotfix'})";
  WritePackagedArchive({Module("Hotfix.LuaHotfixMain", hotfix),
                        Module("LuaMain", "TestRecord('main v1')" + RecordingMain())});
  ASSERT_TRUE(BootToApp());
  // The archive is replaced on disk while v1 is still running; the new code shows up only once the
  // chain loads it again.
  WritePackagedArchive({Module("Hotfix.LuaHotfixMain", hotfix),
                        Module("LuaMain", "TestRecord('main v2')" + RecordingMain())});
  Records().clear();
  ASSERT_TRUE(Main::RestartFromHotfixStage());
  // The main v2 record alone is not enough, as it is written before the script has set MainValue,
  // so the wait also asks for the App and its main value.
  ASSERT_TRUE(StepUntil([] {
    return std::find(Records().begin(), Records().end(), "main v2") != Records().end() &&
           App::Instance && App::Instance->MainScriptValue();
  }));
  // The old scripts' tear-down came first, then both passes of the new chain.
  const std::vector<std::string> head(Records().begin(), Records().begin() + 5);
  EXPECT_THAT(head, ::testing::ElementsAre("OnDisable", "UnInit", "pass Hotfix", "pass ReHotfix",
                                           "main v2"));
  EXPECT_TRUE(log_->Contains("Reloading the scripts from the hotfix stage"));
  EXPECT_EQ(RecordCount("main v1"), 0);
}

// Before the boot object has handed over there is nothing to restart.
TEST_F(ChainTest, RestartBeforeTheBootHandsOverDoesNothing) {
  Write(AssetsDir() / "version.txt", "1 1");
  MakeEngine();
  app::RegisterAndLoadBootScene(*engine_);
  // No frame has been stepped yet, so the boot object exists but has not handed over.
  ASSERT_NE(engine_->Find("Main"), nullptr);
  EXPECT_FALSE(Main::RestartFromHotfixStage());
  EXPECT_EQ(engine_->Find("Hotfix"), nullptr);
}

// From a source folder the loose-file loader replaces the archive loader: modules and
// GetProtoFile come from the folder, and an installed update's archive is not loaded.
TEST_F(ChainTest, SourceFolderReplacesTheArchive) {
  Write(AssetsDir() / "version.txt", "1 1");
  Write(UpdateDir() / "version.txt", "1 1");
  // If this archive were loaded, its line would come first in the records and the comparison of
  // the first three would fail.
  WriteUpdateArchive({Module("Hotfix.LuaHotfixMain", "TestRecord('from the archive')")});
  scriptSource_ = root_ / "src";
  // The extra parentheses keep only the first result of require, which in newer Lua versions also
  // returns loader data.
  Write(scriptSource_ / "Hotfix/LuaHotfixMain.lua",
        "TestRecord((require('game.a'))) hotfix:Complete(nil)");
  // The file begins with a UTF-8 byte order mark, as some editors write one, and the module must
  // still load.
  Write(scriptSource_ / "game/a.lua", "\xEF\xBB\xBFreturn 'module from a file'");
  Write(scriptSource_ / "proto.bytes", "schema bytes");
  Write(scriptSource_ / "LuaMain.lua",
        "TestRecord('proto: ' .. tostring(GetProtoFile()))" + RecordingMain());
  ASSERT_TRUE(BootToApp()) << ::testing::PrintToString(log_->Texts());
  const std::vector<std::string> head(Records().begin(), Records().begin() + 3);
  EXPECT_THAT(head, ::testing::ElementsAre("module from a file", "proto: schema bytes", "params:"));
  EXPECT_EQ(log_->Count("luaRootPath : " + scriptSource_.string()), 2);  // each environment
  EXPECT_FALSE(log_->ContainsSubstring("Load LuaCode AssetBundle"));
}

}  // namespace
}  // namespace eh::boot
