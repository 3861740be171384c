// A fresh engine over temporary directories and a test phone, a log capture, and
// CoreHelper's test seams put back after every test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "engine/Engine.h"
#include "engine/Log.h"
#include "tests/common/TempDir.h"
#include "tests/common/TestPlatform.h"
#include "util/CoreHelper.h"

namespace eh::util::testing {

namespace fs = std::filesystem;

class UtilTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_ = std::make_unique<eh::testing::TempDir>("eh_util_");
    root_ = tmp_->path();
    // Four separate folders let a test tell which root a call used, as FileExist treats the data
    // folder differently from the assets folder.
    for (const char* d : {"data", "assets", "app", "resources"}) fs::create_directories(root_ / d);
    engine::EngineConfig cfg;
    cfg.persistentDataDir = root_ / "data";
    cfg.packagedAssetsDir = root_ / "assets";
    cfg.appDataDir = root_ / "app";
    cfg.resourcesDir = root_ / "resources";
    phone_.device->model = "Pixel Test";
    cfg.platformServices = phone_.Services();
    // The capture starts before the engine, so lines logged at start-up may be in it. Tests that
    // compare the whole log call Clear() first.
    log_ = engine::LogCapture::Start();
    engine_ = std::make_unique<engine::Engine>(cfg);
  }
  // The clock and the fault hook are static and would leak into the next test. The temporary
  // directory goes last, after the engine that was configured with its paths.
  void TearDown() override {
    CoreHelper::ResetClock();
    CoreHelper::SetWriteFaultHook(nullptr);
    engine_.reset();
    log_.reset();
    tmp_.reset();
  }

  // A path below the persistent data directory, as text.
  std::string Data(const std::string& rel) const { return (root_ / "data" / rel).string(); }
  std::string Assets(const std::string& rel) const { return (root_ / "assets" / rel).string(); }

  static void Put(const std::string& path, std::string_view content) {
    eh::testing::TempDir::Write(path, std::string(content));
  }
  // Binary mode keeps the bytes exact. A missing file reads as "", so Get alone cannot tell it
  // from an empty one.
  static std::string Get(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  eh::testing::TestPlatform phone_;
  std::unique_ptr<eh::testing::TempDir> tmp_;
  fs::path root_;
  std::shared_ptr<engine::LogCapture> log_;
  std::unique_ptr<engine::Engine> engine_;
};

}  // namespace eh::util::testing
