// An engine over temporary package and data folders, with the process-wide boot flags
// reset, for driving the real start-up chain frame by frame.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "boot/Main.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "net/Loom.h"
#include "tests/common/TempDir.h"

namespace eh::boot::testing {

class BootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Main::ResetForTests();
    net::Loom::ResetForTests();
    tmp_ = std::make_unique<eh::testing::TempDir>("eh_boot_");
    root_ = tmp_->path();
    for (auto d : {"data", "pkg/assets", "pkg/resources"})
      std::filesystem::create_directories(root_ / d);
    log_ = engine::LogCapture::Start();
  }
  void TearDown() override {
    engine_.reset();
    log_.reset();
    Main::ResetForTests();
    net::Loom::ResetForTests();
    tmp_.reset();
  }
  engine::Engine& MakeEngine(bool editor = false) {
    engine::EngineConfig cfg;
    cfg.persistentDataDir = root_ / "data";
    cfg.packagedAssetsDir = root_ / "pkg/assets";
    cfg.resourcesDir = root_ / "pkg/resources";
    cfg.appDataDir = root_ / "pkg";
    cfg.isEditor = editor;
    cfg.scriptSourceDir = scriptSource_;
    engine_ = std::make_unique<engine::Engine>(cfg);
    return *engine_;
  }
  static void Write(const std::filesystem::path& p, const std::string& text) {
    eh::testing::TempDir::Write(p, text);
  }
  std::filesystem::path UpdateDir() const { return root_ / "data/hotfix"; }
  std::filesystem::path AssetsDir() const { return root_ / "pkg/assets"; }
  // Steps frames until pred holds: at least minFrames tries, and for as long as worker
  // threads (archive loads) may need, up to a few seconds of wall time.
  template <class Pred>
  bool StepUntil(Pred pred, int minFrames = 500) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int i = 0;; ++i) {
      if (pred()) return true;
      if (i >= minFrames && std::chrono::steady_clock::now() > deadline) return false;
      engine_->Step(1.0 / 60);
      if (i >= 20) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  void StepFrames(int n) {
    for (int i = 0; i < n; ++i) engine_->Step(1.0 / 60);
  }

  std::unique_ptr<eh::testing::TempDir> tmp_;
  std::filesystem::path root_;
  std::shared_ptr<engine::LogCapture> log_;
  std::unique_ptr<engine::Engine> engine_;
  // Set before MakeEngine for a run from a source folder.
  std::filesystem::path scriptSource_;
};

}  // namespace eh::boot::testing
