// Shared fixture of the network tests: a fresh engine with the work queue running, a log
// capture, and bounded waits that step the frame loop while I/O threads work.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "engine/Engine.h"
#include "engine/Log.h"
#include "net/IoService.h"
#include "net/Loom.h"
#include "tests/net/LoopbackServer.h"

namespace eh::net::testing {

class NetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = engine::LogCapture::Start();
    engine_ = std::make_unique<engine::Engine>(engine::EngineConfig{});
    Loom::ResetForTests();
    Loom::Initialize();
    engine_->Step(1.0 / 60);  // the queue's Start has run
  }
  void TearDown() override {
    IoService::Instance().SetResolver({});
    engine_.reset();
    Loom::ResetForTests();
    log_.reset();
  }

  // Steps frames until pred holds or the time runs out; I/O threads work meanwhile.
  bool StepUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 5s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      engine_->Step(1.0 / 60);
      if (pred()) return true;
      std::this_thread::sleep_for(1ms);
    }
    return pred();
  }
  // Waits without stepping, for results that arrive on I/O threads.
  static bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 5s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) engine_->Step(1.0 / 60);
  }

  std::shared_ptr<engine::LogCapture> log_;
  std::unique_ptr<engine::Engine> engine_;
};

}  // namespace eh::net::testing
