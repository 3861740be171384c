// An engine over a temporary data folder with the work queue running, and the device
// simulator set up from a profile; the Android helper's static state is made afresh for
// every test. The JVM is this binary's (started once, by the first test).
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/Preferences.h"
#include "net/Loom.h"
#include "platform/GameThread.h"
#include "platform/android/AndroidHelper.h"
#include "platform/simulator/DeviceSimulator.h"
#include "tests/common/TempDir.h"

namespace eh::platform::testing {

class AndroidTest : public ::testing::Test {
 protected:
  void SetUpPhone(const DeviceProfile& profile) {
    DeviceSimulator::Start(profile, false, {"-Xcheck:jni"});
    DeviceSimulator::ClearRecords();
    AndroidHelper::ResetForTests();
    AndroidHelper::SetScreenHeightSource([] { return DeviceSimulator::ScreenHeight(); });
  }
  void SetUp() override {
    tmp_ = std::make_unique<eh::testing::TempDir>("eh_android_");
    engine::EngineConfig cfg;
    cfg.persistentDataDir = tmp_->path();
    engine_ = std::make_unique<engine::Engine>(cfg);
    net::Loom::ResetForTests();
    net::Loom::Initialize();
    SetGameThreadQueue([](std::function<void()> w) { net::Loom::QueueOnMainThread(std::move(w)); });
    SetUpPhone(DeviceProfile{});
    log_ = engine::LogCapture::Start();
  }
  void TearDown() override {
    DeviceSimulator::DrainVendor();
    log_.reset();
    SetGameThreadQueue(nullptr);
    engine_.reset();
    net::Loom::ResetForTests();
    tmp_.reset();
  }
  void Step() { engine_->Step(1.0 / 60); }
  engine::Preferences& Prefs() { return engine_->Service<engine::Preferences>(); }

  std::unique_ptr<eh::testing::TempDir> tmp_;
  std::unique_ptr<engine::Engine> engine_;
  std::shared_ptr<engine::LogCapture> log_;
};

}  // namespace eh::platform::testing
