// Drives the real start-up chain (boot, hotfix passes, application host) over real
// script archives in a temporary package, frame by frame.
#pragma once

#include <string>
#include <vector>

#include "BootFixture.h"
#include "app/Bindings.h"
#include "app/Boot.h"
#include "boot/App.h"
#include "engine/ArchiveWriter.h"
#include "script/lua/Bind.h"
#include "script/lua/BindingRegistry.h"

namespace eh::boot::testing {

// Scripts report through TestRecord(text); the lines land here.
inline std::vector<std::string>& Records() {
  static std::vector<std::string> r;
  return r;
}

// A component that only carries routines started by a test.
struct RoutineHost : engine::Component {
  EH_COMPONENT(RoutineHost)
};

class ChainTest : public BootTest {
 protected:
  // An engine with a component to start routines on, outside the boot chain.
  RoutineHost& MakeEngineWithHost() {
    MakeEngine();
    return engine_->CreateSceneObject("host").AddComponent<RoutineHost>();
  }
  void SetUp() override {
    BootTest::SetUp();
    app::RegisterBindings();
    Records().clear();
    script::BindingRegistry::Add("test-record", [](script::LuaEnv& env) {
      env.SetFunction("TestRecord", [](const std::string& s) { Records().push_back(s); });
    });
  }
  void TearDown() override {
    BootTest::TearDown();
    script::BindingRegistry::Remove("test-record");
  }
  using Modules = std::vector<engine::ArchiveEntry>;
  static engine::ArchiveEntry Module(const std::string& name, std::string code) {
    std::string path = name;
    for (auto& c : path)
      if (c == '.') c = '/';
    return {"Assets/LuaCode/" + path + ".bytes", std::move(code)};
  }
  void WritePackagedArchive(Modules m) {
    engine::WriteArchive(AssetsDir() / "luacode.assetpk", std::move(m));
  }
  void WriteUpdateArchive(Modules m) {
    engine::WriteArchive(UpdateDir() / "assets" / "luacode.assetpk", std::move(m));
  }
  // A main script whose MainValue records each call; hotfixParam is summarised first.
  static std::string RecordingMain(const std::string& extra = "") {
    return R"(
      local keys = {}
      for k, v in pairs(hotfixParam) do keys[#keys + 1] = k .. "=" .. tostring(v) end
      table.sort(keys)
      TestRecord("params:" .. table.concat(keys, ","))
      local function rec(name) return function(self, ...) 
        local a = {...}
        TestRecord(name .. (a[1] ~= nil and (":" .. tostring(a[1])) or "")) end end
      MainValue = {
        Reset = rec("Reset"), Update = rec("Update"), OnDisable = rec("OnDisable"),
        OnKeyBack = rec("OnKeyBack"), OnApplicationPause = rec("OnApplicationPause"),
        OnApplicationQuit = rec("OnApplicationQuit"), UnInit = rec("UnInit"),
        KeyDown = rec("KeyDown"),
      }
    )" + extra;
  }
  // Runs the boot scene until the application host has its script object (or fails).
  bool BootToApp(int maxFrames = 600) {
    MakeEngine();
    app::RegisterAndLoadBootScene(*engine_);
    return StepUntil([] { return App::Instance && App::Instance->MainScriptValue(); }, maxFrames);
  }
  int RecordCount(const std::string& s) const {
    int n = 0;
    for (auto& r : Records()) n += r == s;
    return n;
  }
};

}  // namespace eh::boot::testing
