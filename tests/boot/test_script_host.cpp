// The script environments' code sources: where the archive comes from, the archive
// loader's two lookups, the loose-file loaders, FixBOM, and the main script's start-up.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ChainFixture.h"
#include "boot/MainValue.h"
#include "script/LuaMain.h"
#include "script/lua/LuaEnv.h"

namespace eh::boot {
namespace {

using testing::ChainTest;
using ::testing::ElementsAre;
using testing::Records;

// A LuaMain started by hand on a host component, outside the boot chain.
class ScriptHostTest : public ChainTest {
 protected:
  void SetUp() override {
    ChainTest::SetUp();
    host_ = &MakeEngineWithHost();
  }
  // Starts the main environment and steps until its start routine ended.
  void StartMain(script::LuaMain& m, script::HostDictionaryPtr params = nullptr) {
    done_ = false;
    delivered_.reset();
    host_->StartRoutine(Run(m, std::move(params)));
    StepUntil([&] { return done_; }, 300);
  }
  engine::Routine Run(script::LuaMain& m, script::HostDictionaryPtr params) {
    co_await m.InitLuaEnv(std::move(params), [&](std::shared_ptr<script::LuaMainValue> v) {
      delivered_ = std::move(v);
      gotValue_ = true;
    });
    done_ = true;
  }
  testing::RoutineHost* host_ = nullptr;
  bool done_ = false;
  bool gotValue_ = false;
  std::shared_ptr<script::LuaMainValue> delivered_;
};

TEST_F(ScriptHostTest, UpdateArchiveTakesPrecedence) {
  WritePackagedArchive({Module("LuaMain", "TestRecord('packaged') MainValue = {}")});
  WriteUpdateArchive({Module("LuaMain", "TestRecord('update') MainValue = {}")});
  script::LuaMain m(MainValue::Paths());
  StartMain(m);
  EXPECT_THAT(Records(), ElementsAre("update"));
  const std::string path = (UpdateDir() / "assets" / "luacode.assetpk").string();
  EXPECT_TRUE(log_->Contains("Load LuaCode AssetBundle = " + path));
}

TEST_F(ScriptHostTest, CorruptUpdateArchiveFallsBackToThePackagedOne) {
  WritePackagedArchive({Module("LuaMain", "TestRecord('packaged') MainValue = {}")});
  Write(UpdateDir() / "assets" / "luacode.assetpk", "PK\x03\x04 truncated");
  script::LuaMain m(MainValue::Paths());
  StartMain(m);
  EXPECT_THAT(Records(), ElementsAre("packaged"));
  const std::string path = (UpdateDir() / "assets" / "luacode.assetpk").string();
  EXPECT_TRUE(log_->Contains("Load AssetBundle " + path + " Error"));
}

// An installed update whose archive cannot be loaded (here cut short, as by a full disk)
// is removed together with its version file, so hotfix scripts that compare versions see
// no update and install it afresh; the next environment goes straight to the package.
TEST_F(ScriptHostTest, BrokenUpdateIsRemovedAfterTheFallback) {
  WritePackagedArchive({Module("LuaMain", "TestRecord('packaged') MainValue = {}")});
  std::string big;
  for (int i = 0; i < 2000; ++i) big += "TestRecord('update " + std::to_string(i) + "')\n";
  WriteUpdateArchive({Module("LuaMain", big + "MainValue = {}")});
  const auto archive = UpdateDir() / "assets" / "luacode.assetpk";
  std::filesystem::resize_file(archive, std::filesystem::file_size(archive) / 2);
  Write(UpdateDir() / "version.txt", "9 9");

  {
    script::LuaMain m(MainValue::Paths());
    StartMain(m);
  }
  EXPECT_THAT(Records(), ElementsAre("packaged"));
  EXPECT_TRUE(log_->Contains("Load AssetBundle " + archive.string() + " Error"));
  EXPECT_TRUE(log_->Contains("Removed the broken script update " + archive.string() + " and " +
                             (UpdateDir() / "version.txt").string() +
                             ": the next hotfix pass installs it afresh"));
  EXPECT_FALSE(std::filesystem::exists(archive));
  EXPECT_FALSE(std::filesystem::exists(UpdateDir() / "version.txt"));

  log_->Clear();
  Records().clear();
  script::LuaMain again(MainValue::Paths());
  StartMain(again);
  EXPECT_THAT(Records(), ElementsAre("packaged"));
  EXPECT_TRUE(log_->Texts(engine::LogLevel::Error).empty());
}

TEST_F(ScriptHostTest, NoArchiveAnywhere) {
  script::LuaMain m(MainValue::Paths());
  host_->StartRoutine(Run(m, nullptr));
  ASSERT_TRUE(StepUntil([&] { return log_->ContainsSubstring("module 'LuaMain' not found"); }));
  const std::string packaged = (AssetsDir() / "luacode.assetpk").string();
  EXPECT_TRUE(log_->Contains("Load AssetBundle " + packaged + " Error"));
  EXPECT_FALSE(gotValue_);  // the require failed: MainValue is not read
  // Without an archive the loader answers nothing and logs nothing.
  log_->Clear();
  EXPECT_EQ(m.LuaMobileCodeLoader("LuaMain"), std::nullopt);
  EXPECT_TRUE(log_->Texts().empty());
}

TEST_F(ScriptHostTest, LoaderTriesTheUnchangedNameThenTheSlashForm) {
  WritePackagedArchive({
      Module("LuaMain", "MainValue = {}"),
      {"Assets/LuaCode/a.b.bytes", "return 'dotted'"},
      {"Assets/LuaCode/a/b.bytes", "return 'slashed'"},
      {"Assets/LuaCode/c/d.bytes", "return 'only slashed'"},
  });
  script::LuaMain m(MainValue::Paths());
  StartMain(m);
  EXPECT_EQ(m.LuaMobileCodeLoader("a.b"), "return 'dotted'");
  EXPECT_EQ(m.LuaMobileCodeLoader("c.d"), "return 'only slashed'");
  log_->Clear();
  EXPECT_EQ(m.LuaMobileCodeLoader("x.y"), std::nullopt);
  EXPECT_THAT(log_->Texts(), ElementsAre("Lua Loader = Assets/LuaCode/x/y.bytes , Fail!"));
  // A script sees the missing module as not found.
  auto* env = m.Env();
  EXPECT_TRUE(env->Eval<bool>("return not pcall(require, 'x.y')"));
  std::string msg = env->Eval<std::string>("local ok, e = pcall(require, 'x.y') return e");
  EXPECT_THAT(msg, ::testing::HasSubstr("module 'x.y' not found"));
}

TEST_F(ScriptHostTest, MainScriptGlobalsAndProtoFile) {
  WritePackagedArchive({
      Module("LuaMain",
             "TestRecord(type(hotfixParam) .. ':' .. tostring(hotfixParam.runHotfix))\n"
             "local p = GetProtoFile() TestRecord(#p .. ':' .. p:byte(2))\n"
             "local pb = require 'protobuf.c' TestRecord(type(pb))\n"
             "MainValue = {}"),
      {"proto.bytes", std::string("\x0a\x00\x01", 3)},
  });
  auto params = std::make_shared<script::HostDictionary>();
  params->Set("runHotfix", true);
  script::LuaMain m(MainValue::Paths());
  StartMain(m, params);
  EXPECT_THAT(Records(), ElementsAre("table:true", "3:0", "table"));
  EXPECT_TRUE(gotValue_);
  EXPECT_NE(delivered_, nullptr);
}

TEST_F(ScriptHostTest, NullParamsGiveAnEmptyTableAndMissingProtoGivesNil) {
  WritePackagedArchive({Module(
      "LuaMain", "TestRecord(tostring(next(hotfixParam)) .. ':' .. tostring(GetProtoFile()))")});
  script::LuaMain m(MainValue::Paths());
  StartMain(m);
  EXPECT_THAT(Records(), ElementsAre("nil:nil"));
  EXPECT_TRUE(gotValue_);  // MainValue nil: the callback gets null
  EXPECT_EQ(delivered_, nullptr);
}

TEST_F(ScriptHostTest, MissingMainValueFunctionFailsOnlyWhenCalled) {
  WritePackagedArchive({Module("LuaMain", "MainValue = { Update = function() end }")});
  script::LuaMain m(MainValue::Paths());
  StartMain(m);
  ASSERT_NE(delivered_, nullptr);
  delivered_->Update(0.1f);
  EXPECT_THAT([&] { delivered_->OnKeyBack(); },
              ::testing::ThrowsMessage<script::LuaError>(::testing::HasSubstr("OnKeyBack")));
}

TEST(FixBOM, StripsTheMarkOrReencodes) {
  struct Case {
    const char* name;
    std::string in, out;
  } cases[] = {
      {"mark alone", "\xEF\xBB\xBF", ""},
      {"mark and text", "\xEF\xBB\xBFlocal x", "local x"},
      {"two mark bytes only", "\xEF\xBB", "\xEF\xBF\xBD"},
      {"plain text", "return 1", "return 1"},
      {"invalid byte", "a\xFFz", "a\xEF\xBF\xBDz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(script::LuaMainBase::FixBOM(c.in), c.out);
  }
}

TEST_F(ScriptHostTest, LooseFileLoaders) {
  Write(root_ / "pkg" / "Lua" / "m" / "n.lua", "\xEF\xBB\xBFreturn 'editor'");
  Write(root_ / "pkg" / "LuaCode" / "p" / "q.lua", "return 'standalone'");
  script::LuaMain m(MainValue::Paths());
  m.EditorInitLuaRootPath();
  EXPECT_TRUE(log_->Contains("luaRootPath : " + (root_ / "pkg" / "Lua").string()));
  EXPECT_EQ(m.EditorLuaCodeLoader("m.n"), "return 'editor'");
  EXPECT_EQ(m.EditorLuaCodeLoader("nope"), std::nullopt);
  EXPECT_EQ(m.LuaStandaloneCodeLoader("p.q"), "return 'standalone'");
  EXPECT_EQ(m.LuaStandaloneCodeLoader("absent"), std::nullopt);  // no archive either
}

}  // namespace
}  // namespace eh::boot
