// A fresh engine per test, with temporary directories and a log capture.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/Engine.h"
#include "engine/Log.h"
#include "tests/common/TempDir.h"

namespace eh::engine::testing {

// Gives each test its own engine, configured with four directories under one temporary root, and
// steps it only when the test calls Frames.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_ = std::make_unique<eh::testing::TempDir>("eh_engine_");
    root_ = tmp_->path();
    std::filesystem::create_directories(root_ / "data");
    std::filesystem::create_directories(root_ / "assets");
    std::filesystem::create_directories(root_ / "app");
    std::filesystem::create_directories(root_ / "resources");
    EngineConfig cfg;
    cfg.persistentDataDir = root_ / "data";
    cfg.packagedAssetsDir = root_ / "assets";
    cfg.appDataDir = root_ / "app";
    cfg.resourcesDir = root_ / "resources";
    // Starts before the engine is built, so that messages logged during its construction can be
    // captured too.
    log_ = LogCapture::Start();
    engine_ = std::make_unique<Engine>(cfg);
  }
  void TearDown() override {
    // The engine goes first, while the log capture and its directories still exist for whatever
    // its destructor does.
    engine_.reset();
    log_.reset();
    tmp_.reset();
  }
  // Steps by a fixed dt, not by measured time: Frames(30) advances about half a second. Zero or
  // negative n does nothing.
  void Frames(int n, double dt = 1.0 / 60) {
    for (int i = 0; i < n; ++i) engine_->Step(dt);
  }

  std::vector<std::string> journal_;  // outlives the engine, so teardown hooks may write
  std::unique_ptr<eh::testing::TempDir> tmp_;
  std::filesystem::path root_;
  std::shared_ptr<LogCapture> log_;
  std::unique_ptr<Engine> engine_;
};

}  // namespace eh::engine::testing
