// The hotfix scripts the project hands to authors (the tutorial's sample and the demo's
// stage), run as they are written, against a local update server, on a disk that fills up
// while they install: the stage still ends and the game still starts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "ChainFixture.h"
#include "WebTestServers.h"
#include "tests/common/ArchiveTamper.h"
#include "util/CoreHelper.h"

namespace eh::boot {
namespace {

using testing::ChainTest;
namespace fs = std::filesystem;

std::string ReadSource(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The Lua block that the tutorial writes to src/Hotfix/LuaHotfixMain.lua.
std::string TutorialHotfix() {
  const std::string doc = ReadSource(fs::path(EH_SOURCE_ROOT) / "docs/first-package.md");
  const std::string open = "```lua file=src/Hotfix/LuaHotfixMain.lua\n";
  const size_t at = doc.find(open);
  if (at == std::string::npos) return "";
  const size_t begin = at + open.size();
  return doc.substr(begin, doc.find("\n```", begin) + 1 - begin);
}

std::string DemoHotfix() {
  std::string s = ReadSource(fs::path(EH_SOURCE_ROOT) / "demo/scripts/hotfix.lua.in");
  const std::string token = "@SCRIPTS@";
  for (size_t at; (at = s.find(token)) != std::string::npos;)
    s.replace(at, token.size(), "packaged");
  return s;
}

class HotfixSampleTest : public ChainTest {
 protected:
  void TearDown() override {
    util::CoreHelper::SetWriteFaultHook(nullptr);
    ChainTest::TearDown();
  }
};

TEST_F(HotfixSampleTest, InstallOnAFullDiskStillStartsTheGame) {
  struct Case {
    std::string name;
    std::string hotfix;
    std::string says;  // the sample's own line about the failed write
  } cases[] = {
      {"the tutorial's sample", TutorialHotfix(), "hotfix: cannot write "},
      {"the demo's hotfix stage", DemoHotfix(), "cannot write "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.hotfix.empty());
    TearDown();
    SetUp();
    const fs::path built = root_ / "update.assetpk";
    engine::WriteArchive(built,
                         {Module("Hotfix.LuaHotfixMain", "hotfix:Complete(nil)"),
                          Module("LuaMain", "TestRecord('main:update')\n" + RecordingMain())});
    const std::string archive = eh::testing::ReadFileBytes(built);
    engine::testing::HttpServer server;
    server.server().Get("/latest", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("2 1\n", "text/plain");
    });
    server.server().Get("/version.txt", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("2 1\n", "text/plain");
    });
    server.server().Get("/luacode.assetpk", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content(archive, "application/octet-stream");
    });
    ASSERT_TRUE(server.Start());
    Write(root_ / "pkg/resources/updateserver.txt", server.base() + "\n");
    Write(AssetsDir() / "version.txt", "1 1");
    WritePackagedArchive({Module("Hotfix.LuaHotfixMain", c.hotfix),
                          Module("LuaMain", "TestRecord('main:packaged')\n" + RecordingMain())});
    // The disk is full by the time the version file is written.
    int refused = 0;
    util::CoreHelper::SetWriteFaultHook([&](util::WriteStep, const fs::path& target, size_t) {
      if (target.filename() != "version.txt") return std::error_code{};
      ++refused;
      return std::make_error_code(std::errc::no_space_on_device);
    });
    if (!BootToApp()) {
      ADD_FAILURE() << "the game never started: " << ::testing::PrintToString(log_->Texts());
      continue;
    }
    EXPECT_GT(refused, 0);
    EXPECT_TRUE(log_->ContainsSubstring(c.says)) << ::testing::PrintToString(log_->Texts());
    EXPECT_EQ(RecordCount("main:packaged") + RecordCount("main:update"), 1);
    EXPECT_TRUE(log_->Texts(engine::LogLevel::Error).empty())
        << ::testing::PrintToString(log_->Texts());
  }
}

}  // namespace
}  // namespace eh::boot
