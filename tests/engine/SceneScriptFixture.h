// An engine with a script environment that has the engine facilities, a record of what
// scripts report (Record(text)), and helpers to write package files.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/lua/EngineBinding.h"
#include "script/lua/LuaEnv.h"
#include "tests/engine/EngineFixture.h"

namespace eh::engine::testing {

class SceneScriptTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    script::RegisterEngineBindings();
    env_ = std::make_unique<script::LuaEnv>();
    env_->SetFunction("Record", [this](const std::string& s) { records_.push_back(s); });
  }
  void TearDown() override {
    env_.reset();
    EngineTest::TearDown();
  }
  void Run(const std::string& code) { env_->DoString(code, "t"); }
  template <class T>
  T Eval(const std::string& code) {
    return env_->Eval<T>(code, "t");
  }
  void WriteAsset(const std::string& name, const std::string& text) {
    auto p = root_ / "assets" / name;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }

  std::vector<std::string> records_;
  std::unique_ptr<script::LuaEnv> env_;
};

}  // namespace eh::engine::testing
