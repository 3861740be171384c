// An engine over temporary folders and a test phone whose package carries a well-formed
// ad key, the simulated ad SDK installed, and a log capture; the SDK layer's statics are
// put back after every test.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "engine/Engine.h"
#include "engine/Log.h"
#include "sdk/AdManager.h"
#include "sdk/HelpDeskLauncher.h"
#include "sdk/SimulatedAdSdk.h"
#include "tests/common/TempDir.h"
#include "tests/common/TestPlatform.h"

namespace eh::sdk::testing {

class SdkTest : public ::testing::Test {
 protected:
  static constexpr const char* kKey = "0a1b2c3d4";

  void SetUp() override {
    tmp_ = std::make_unique<eh::testing::TempDir>("eh_sdk_");
    engine::EngineConfig cfg;
    cfg.persistentDataDir = tmp_->path();
    cfg.packagedAssetsDir = tmp_->path();
    cfg.appDataDir = tmp_->path();
    cfg.resourcesDir = tmp_->path();
    phone_.package->values[std::string(AdManager::kAppKeySetting)] = kKey;
    cfg.platformServices = phone_.Services();
    log_ = engine::LogCapture::Start();
    engine_ = std::make_unique<engine::Engine>(cfg);
    AdManager::appKey.reset();
    AdManager::uniqueUserId = "test";
    UseAds({});
  }
  void TearDown() override {
    engine_.reset();
    AdMediationSdk::Install(nullptr);
    HelpDeskLauncher::SetPackageTemplate(nullptr);
    SupportSdkMain::PlatformUiMaker() = nullptr;
    log_.reset();
    tmp_.reset();
  }

  // Installs a new simulated SDK with these settings.
  void UseAds(SimulatedAdSettings s) {
    ads_ = std::make_shared<SimulatedAdSdk>(std::move(s));
    AdMediationSdk::Install(ads_);
  }
  void Step(double dt = 0.1) { engine_->Step(dt); }
  // Whole steps of dt, counted, so float sums cannot add or drop one.
  void StepFor(double seconds, double dt = 0.1) {
    for (long i = 0, n = std::lround(seconds / dt); i < n; ++i) engine_->Step(dt);
  }

  eh::testing::TestPlatform phone_;
  std::unique_ptr<eh::testing::TempDir> tmp_;
  std::shared_ptr<engine::LogCapture> log_;
  std::unique_ptr<engine::Engine> engine_;
  std::shared_ptr<SimulatedAdSdk> ads_;
};

}  // namespace eh::sdk::testing
