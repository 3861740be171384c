// A fresh engine per test, with temporary directories and a log capture.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/Engine.h"
#include "engine/Log.h"

namespace eh::engine::testing {

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    root_ = std::filesystem::temp_directory_path() /
            ("eh_engine_" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(root_ / "data");
    std::filesystem::create_directories(root_ / "assets");
    std::filesystem::create_directories(root_ / "app");
    std::filesystem::create_directories(root_ / "resources");
    EngineConfig cfg;
    cfg.persistentDataPath = root_ / "data";
    cfg.assetsPath = root_ / "assets";
    cfg.dataPath = root_ / "app";
    cfg.resourcesPath = root_ / "resources";
    log_ = LogCapture::Start();
    engine_ = std::make_unique<Engine>(cfg);
  }
  void TearDown() override {
    engine_.reset();
    log_.reset();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  void Frames(int n, double dt = 1.0 / 60) {
    for (int i = 0; i < n; ++i) engine_->Step(dt);
  }

  std::vector<std::string> journal_;  // outlives the engine, so teardown hooks may write
  std::filesystem::path root_;
  std::shared_ptr<LogCapture> log_;
  std::unique_ptr<Engine> engine_;
};

}  // namespace eh::engine::testing
