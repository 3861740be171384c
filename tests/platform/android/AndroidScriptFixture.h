// AndroidTest with a script environment that has the platform's bindings, and the
// simulator's own class for scripts that poll it (TestDevice.Class()).
#pragma once

#include <memory>
#include <string>

#include "engine/lua/EngineBinding.h"
#include "platform/lua/PlatformBinding.h"
#include "script/lua/Bind.h"
#include "script/lua/BindingRegistry.h"
#include "script/lua/LuaEnv.h"
#include "tests/platform/android/AndroidFixture.h"

namespace eh::platform::testing {

class AndroidScriptTest : public AndroidTest {
 protected:
  // For fixtures that add the bindings of a further subsystem.
  virtual void RegisterMoreBindings() {}
  void SetUp() override {
    AndroidTest::SetUp();
    script::RegisterEngineBindings();
    RegisterPlatformBindings();
    RegisterMoreBindings();
    // The simulator's own class, for scripts that poll it.
    script::BindingRegistry::Add("test-device", [](script::LuaEnv& env) {
      script::BindClass<DeviceSimulator>(env, "TestDevice").StaticMethod("Class", [] {
        return std::make_shared<java::JavaObject>(
            java::JavaObject::Class("org.emberhost.simulator.Device"));
      });
    });
    env_ = std::make_unique<script::LuaEnv>();
  }
  void TearDown() override {
    DeviceSimulator::DrainVendor();
    Step();  // releases of script references handed back by other threads
    env_.reset();
    AndroidTest::TearDown();
  }
  void Run(const std::string& chunk) { env_->DoString(chunk); }
  // Everything the phone has to do (UI thread, vendor callbacks), then the frame that
  // hands the results to scripts.
  void Settle() {
    DeviceSimulator::DrainVendor();
    Step();
  }
  template <class T>
  T Global(const char* name) {
    return env_->GetGlobal<T>(name);
  }
  std::unique_ptr<script::LuaEnv> env_;
};

}  // namespace eh::platform::testing
