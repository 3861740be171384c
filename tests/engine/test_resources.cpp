/*
 * Looks resources up by name in a small folder tree and checks which names give a file's text and
 * which give nothing. The fixture builds the tree anew for each of its tests, with a file outside
 * the resource folder and a link leading to it. Further tests go through the engine's service and
 * through a folder that does not exist.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/Engine.h"
#include "engine/Resources.h"
#include "tests/common/TempDir.h"

namespace eh::engine {
namespace {

namespace fs = std::filesystem;

void WriteFile(const fs::path& p, const std::string& text) {
  // An output stream does not create missing folders.
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

class ResourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = base_ / "Resources";
    WriteFile(root_ / "buildtime.txt", "2024-05-01 12:00");
    WriteFile(root_ / "serverip", "10.1.2.3");
    WriteFile(root_ / "both", "bare");
    WriteFile(root_ / "both.txt", "with extension");
    WriteFile(root_ / "multi.txt", "txt");
    WriteFile(root_ / "multi.json", "json");
    // The length is given because a plain literal would end at its first zero byte.
    WriteFile(root_ / "blob.bytes", std::string("\0\x01\xff\0", 4));
    WriteFile(root_ / "config" / "inner.txt", "inner");
    // Named like a text file, so only its being a folder can rule it out.
    fs::create_directories(root_ / "folder.txt");
    WriteFile(base_ / "secret.txt", "outside");
    // The link itself lies inside the folder and has a fitting name; only its target is outside.
    fs::create_symlink(base_ / "secret.txt", root_ / "escape.txt");
  }
  eh::testing::TempDir tmp_{"eh_res_"};
  fs::path base_ = tmp_.path();
  fs::path root_;
};

TEST_F(ResourcesTest, LooksUpByNameWithoutExtensionInsideTheFolderOnly) {
  struct Case {
    const char* name;
    std::string resource;
    std::optional<std::string> want;
  };
  // For "multi" both a .json and a .txt exist, and the .json sorts first. The outside names leave
  // off the extension as a valid name would, so they would match secret.txt if the path were
  // followed. The last name would shrink to "buildtime" if cut at its zero byte.
  const Case cases[] = {
      {"with extension", "buildtime", "2024-05-01 12:00"},
      {"without extension", "serverip", "10.1.2.3"},
      {"bare file wins over extension", "both", "bare"},
      {"first by file name", "multi", "json"},
      {"bytes unchanged", "blob", std::string("\0\x01\xff\0", 4)},
      {"subfolder", "config/inner", "inner"},
      {"missing", "nothing", std::nullopt},
      {"case-sensitive", "BuildTime", std::nullopt},
      {"the file name is not the name", "buildtime.txt", std::nullopt},
      {"a folder is not a resource", "folder", std::nullopt},
      {"a subfolder is not a resource", "config", std::nullopt},
      {"empty", "", std::nullopt},
      {"parent step", "../secret", std::nullopt},
      {"parent step inside", "config/../buildtime", std::nullopt},
      {"dot step", "./buildtime", std::nullopt},
      {"absolute", (base_ / "secret").string(), std::nullopt},
      {"trailing slash", "config/", std::nullopt},
      {"link leading out", "escape", std::nullopt},
      {"zero byte", std::string("buildtime\0x", 11), std::nullopt},
  };
  Resources res(root_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(res.LoadText(c.resource), c.want);
  }
}

TEST_F(ResourcesTest, EngineServiceUsesResourcesPath) {
  EngineConfig cfg;
  // Set before the engine is built from the config.
  cfg.resourcesDir = root_;
  Engine engine(cfg);
  EXPECT_EQ(engine.Service<Resources>().LoadText("serverip"),
            std::optional<std::string>("10.1.2.3"));
}

// Neither creating the object nor asking it throws when the folder is absent.
TEST(ResourcesMissingFolder, AnswersNothing) {
  Resources res("/nonexistent/eh/resources");
  EXPECT_EQ(res.LoadText("buildtime"), std::nullopt);
}

}  // namespace
}  // namespace eh::engine
