// The script environments' code sources: where the archive comes from, the archive
// loader's two lookups, the loose-file loaders, FixBOM, and the main script's start-up.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ChainFixture.h"
#include "boot/MainValue.h"
#include "script/LooseFileLoader.h"
#include "script/LuaMain.h"
#include "script/lua/LuaEnv.h"
#include "tests/common/TempDir.h"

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
    // Points at the host component without owning it; StartMain runs its routines there.
    host_ = &MakeEngineWithHost();
  }
  // Starts the main environment and steps until its start routine ended.
  void StartMain(script::LuaMain& m, script::HostDictionaryPtr params = nullptr) {
    // Cleared for each start, so a test can start a second environment on the same host, as
    // BrokenUpdateIsRemovedAfterTheFallback does.
    done_ = false;
    delivered_.reset();
    host_->StartRoutine(Run(m, std::move(params)));
    StepUntil([&] { return done_; }, 300);
  }
  // The coroutine keeps m as a reference, so the LuaMain must outlive the routine; params is taken
  // by value and lives in the coroutine's frame.
  engine::Routine Run(script::LuaMain& m, script::HostDictionaryPtr params) {
    co_await m.InitLuaEnv(std::move(params), [&](std::shared_ptr<script::LuaMainValue> v) {
      delivered_ = std::move(v);
      gotValue_ = true;
    });
    // An exception out of InitLuaEnv skips this line and leaves done_ false.
    done_ = true;
  }
  testing::RoutineHost* host_ = nullptr;
  bool done_ = false;
  // Set by the callback even for a null value, which tells a MainValue of nil apart from a
  // callback that did not run.
  bool gotValue_ = false;
  std::shared_ptr<script::LuaMainValue> delivered_;
};

TEST_F(ScriptHostTest, UpdateArchiveTakesPrecedence) {
  WritePackagedArchive({Module("LuaMain", "TestRecord('packaged') MainValue = {}")});
  WriteUpdateArchive({Module("LuaMain", "TestRecord('update') MainValue = {}")});
  script::LuaMain m(MainValue::Paths());
  StartMain(m);
  // Exactly one record: the packaged main script must not run as well, before or after the
  // update's.
  EXPECT_THAT(Records(), ElementsAre("update"));
  const std::string path = (UpdateDir() / "assets" / "luacode.assetpk").string();
  EXPECT_TRUE(log_->Contains("Load LuaCode AssetBundle = " + path));
}

TEST_F(ScriptHostTest, CorruptUpdateArchiveFallsBackToThePackagedOne) {
  WritePackagedArchive({Module("LuaMain", "TestRecord('packaged') MainValue = {}")});
  // The file exists and opens with a zip signature, but no whole archive follows, so this covers a
  // failed load and not a missing update.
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
  // Keeps the first half of the bytes of a properly written archive and drops the rest.
  std::filesystem::resize_file(archive, std::filesystem::file_size(archive) / 2);
  // Present only so that its removal along with the archive can be seen below.
  Write(UpdateDir() / "version.txt", "9 9");

  {
    // The inner scope destroys the first environment before the second one starts.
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

  // Both are emptied so that the checks below see the second start alone; the first one's error
  // lines would fail the last of them.
  log_->Clear();
  Records().clear();
  script::LuaMain again(MainValue::Paths());
  StartMain(again);
  EXPECT_THAT(Records(), ElementsAre("packaged"));
  // With the broken archive gone there is nothing left to fail, so the second start logs no error.
  EXPECT_TRUE(log_->Texts(engine::LogLevel::Error).empty());
}

TEST_F(ScriptHostTest, NoArchiveAnywhere) {
  script::LuaMain m(MainValue::Paths());
  // Started directly and not through StartMain, because the wait is for the logged error and not
  // for done_, which a failing start may leave unset.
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
  // The name a.b is stored in both forms, so the answer shows which lookup comes first; c.d exists
  // only in the slash form, so it is found by the second lookup.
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
  // Two lookups fail but a single line is logged, and it names the slash form: x.y becomes
  // Assets/LuaCode/x/y.bytes.
  EXPECT_THAT(log_->Texts(), ElementsAre("Lua Loader = Assets/LuaCode/x/y.bytes , Fail!"));
  // A script sees the missing module as not found.
  auto* env = m.Env();
  EXPECT_TRUE(env->Eval<bool>("return not pcall(require, 'x.y')"));
  std::string msg = env->Eval<std::string>("local ok, e = pcall(require, 'x.y') return e");
  EXPECT_THAT(msg, ::testing::HasSubstr("module 'x.y' not found"));
}

// An archive's modules are named by their source files, as in a run from the folder; a
// missing module lists the entries looked for and the archive.
TEST_F(ScriptHostTest, ArchiveModulesAreNamedByTheirSourceFile) {
  // The newline after "local M = {}" puts M.f on the second line of the module, hence
  // "game/cases.lua:2" below. The entry ends in .bytes, while the error must show .lua.
  WritePackagedArchive({
      Module("LuaMain", "MainValue = {}"),
      {"Assets/LuaCode/game/cases.bytes",
       "local M = {}\nfunction M.f() error('bad') end\nreturn M"},
  });
  script::LuaMain m(MainValue::Paths());
  StartMain(m);
  auto* env = m.Env();
  const std::string archive = (AssetsDir() / "luacode.assetpk").string();
  struct Case {
    const char* name;
    const char* code;
    std::vector<std::string> has;
  };
  // The missing module must list both lookups, the unchanged name and the slash form, each with
  // the full path of the archive searched.
  const Case cases[] = {
      {"runtime error", "require('game.cases').f()", {"game/cases.lua:2: bad"}},
      {"missing module",
       "require 'game.x'",
       {"no entry 'Assets/LuaCode/game.x.bytes' in the packaged archive " + archive,
        "no entry 'Assets/LuaCode/game/x.bytes' in the packaged archive " + archive}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto msg = env->Eval<std::string>(std::string("local ok, e = pcall(function() ") +
                                            c.code + " end) return tostring(e)");
    for (const auto& h : c.has) EXPECT_THAT(msg, ::testing::HasSubstr(h));
    // Checked for every row: the general words "host loader" must not stand in for a file or
    // archive name.
    EXPECT_THAT(msg, ::testing::Not(::testing::HasSubstr("host loader")));
  }
}

TEST_F(ScriptHostTest, MainScriptGlobalsAndProtoFile) {
  // The proto entry is built with an explicit length of 3, since its second byte is zero and a
  // plain C string would end there. In the script #p gives 3 and p:byte(2) gives 0, hence the
  // record "3:0".
  WritePackagedArchive({
      Module("LuaMain",
             "TestRecord(type(hotfixParam) .. ':' .. tostring(hotfixParam.runHotfix))\n"
             "local p = GetProtoFile() TestRecord(#p .. ':' .. p:byte(2))\n"
             "local pb = require 'protobuf.c' TestRecord(type(pb))\n"
             "MainValue = {}"),
      {"proto.bytes", std::string("\x0a\x00\x01", 3)},
  });
  // The host dictionary reaches the script as the global table hotfixParam, so runHotfix is read
  // there as a Lua boolean.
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
  // The first nil comes from next on an empty table. Had hotfixParam itself been nil, next would
  // have raised an error and nothing would have been recorded.
  EXPECT_THAT(Records(), ElementsAre("nil:nil"));
  EXPECT_TRUE(gotValue_);  // MainValue nil: the callback gets null
  EXPECT_EQ(delivered_, nullptr);
}

TEST_F(ScriptHostTest, MissingMainValueFunctionFailsOnlyWhenCalled) {
  // MainValue has Update but no OnKeyBack. Start-up must still deliver it, and the gap shows only
  // at the call, as a LuaError that names the function.
  WritePackagedArchive({Module("LuaMain", "MainValue = { Update = function() end }")});
  script::LuaMain m(MainValue::Paths());
  StartMain(m);
  ASSERT_NE(delivered_, nullptr);
  delivered_->Update(0.1f);
  EXPECT_THAT([&] { delivered_->OnKeyBack(); },
              ::testing::ThrowsMessage<script::LuaError>(::testing::HasSubstr("OnKeyBack")));
}

TEST(FixBOM, StripsTheMarkOrReencodes) {
  // A leading mark is removed; without a whole mark, bytes that are not valid UTF-8 become U+FFFD
  // (EF BF BD). The two bytes EF BB are one cut-off sequence and give one replacement, not two.
  // When adding rows, note that a C++ hex escape takes in every hex digit after it, so text right
  // after \xBF must not start with 0-9 or a-f.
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
  // The mark in front shows that the editor loader strips it: the expected text below begins at
  // "return".
  Write(root_ / "pkg" / "Lua" / "m" / "n.lua", "\xEF\xBB\xBFreturn 'editor'");
  Write(root_ / "pkg" / "LuaCode" / "p" / "q.lua", "return 'standalone'");
  // This environment is not started: the loaders are called directly, with the editor's root
  // folder set by EditorInitLuaRootPath. The editor loader reads below pkg/Lua, the standalone one
  // below pkg/LuaCode, and dots in a module name become folders.
  script::LuaMain m(MainValue::Paths());
  m.EditorInitLuaRootPath();
  EXPECT_TRUE(log_->Contains("luaRootPath : " + (root_ / "pkg" / "Lua").string()));
  EXPECT_EQ(m.EditorLuaCodeLoader("m.n"), "return 'editor'");
  EXPECT_EQ(m.EditorLuaCodeLoader("nope"), std::nullopt);
  EXPECT_EQ(m.LuaStandaloneCodeLoader("p.q"), "return 'standalone'");
  EXPECT_EQ(m.LuaStandaloneCodeLoader("absent"), std::nullopt);  // no archive either
}

// Positions in errors and tracebacks name the module's file relative to the folder it was
// found in, so an editor opens it; a miss lists each file looked for.
TEST(LooseFileLoaderTest, LooseFileModulesAreNamedByTheirPathAndAMissListsThePlacesTried) {
  using eh::testing::TempDir;
  TempDir src, extra;
  TempDir::Write(src / "game" / "cases.lua",
                 "local M = {}\nfunction M.f()\n  error('bad case')\nend\nreturn M");
  // Returns the name its own chunk was loaded under, so the test can read that name from inside
  // the module.
  TempDir::Write(extra / "tool.lua", "return debug.getinfo(1, 'S').source");
  TempDir::Write(src / "broken.lua", "return +");
  script::LuaEnv env(script::LuaEnv::Bindings::None);
  // Both folders are given to one loader; tool.lua lies only in the second, so finding it takes a
  // search past the first.
  env.AddLoader(script::LooseFileLoader({src.path(), extra.path()}));
  struct Case {
    const char* name;
    const char* code;
    std::vector<std::string> has;
  };
  const std::string srcDir = src.path().string(), extraDir = extra.path().string();
  // The second row raises the returned chunk name with level 0, which keeps Lua from putting a
  // position in front. The @ in "@tool.lua" is Lua's mark for a chunk that came from a file, and
  // the name carries no folder.
  const Case cases[] = {
      {"runtime error in a dotted module",
       "require('game.cases').f()",
       {"game/cases.lua:3: bad case", "game/cases.lua:3: in "}},
      {"chunk name of a module in the second folder", "error(require 'tool', 0)", {"@tool.lua"}},
      {"syntax error",
       "require 'broken'",
       {"error loading module 'broken' from file 'broken.lua'", "broken.lua:1:"}},
      {"missing module",
       "require 'game.x'",
       {"module 'game.x' not found", "no file '" + srcDir + "/game.x.lua'",
        "no file '" + srcDir + "/game/x.lua'", "no file '" + extraDir + "/game/x.lua'"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      env.DoString(c.code);
      // Reached only when DoString returns normally; without it, a row that raises no error would
      // pass unnoticed.
      ADD_FAILURE() << "no error";
    } catch (const script::LuaError& e) {
      // Message and traceback are joined because a row may expect text from either: "cases.lua:3:
      // bad case" is in the message, while "cases.lua:3: in " is the form of a traceback line.
      const std::string text = e.Message() + "\n" + e.Traceback();
      for (const auto& h : c.has) EXPECT_THAT(text, ::testing::HasSubstr(h));
      EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("host loader")));
    }
  }
}

}  // namespace
}  // namespace eh::boot
