// A phone with scripts and one HuaWeiSDKHelper on a scene object (the global "hw"), whose
// four callback fields record what reaches the scripts.
#pragma once

#include <gmock/gmock.h>

#include <nlohmann/json.hpp>

#include "net/Loom.h"
#include "sdk/HuaWeiSDKHelper.h"
#include "sdk/lua/SdkBinding.h"
#include "tests/platform/android/AndroidScriptFixture.h"

namespace eh::sdk::testing {

using platform::DeviceProfile;
using platform::DeviceSimulator;

class HuaweiTest : public platform::testing::AndroidScriptTest {
 protected:
  void RegisterMoreBindings() override {
    RegisterSdkBindings(
        [](std::function<void()> w) { net::Loom::QueueOnMainThread(std::move(w)); });
  }
  void SetUp() override {
    AndroidScriptTest::SetUp();
    MakeHelper();
  }
  // A fresh phone: the helper is made again, as the game makes it after start-up.
  void SetUpPhone(const DeviceProfile& p) {
    AndroidScriptTest::SetUpPhone(p);
    MakeHelper();
    DeviceSimulator::ClearRecords();
    log_->Clear();
  }
  void MakeHelper() {
    // The previous one goes first, or it would hear the new phone's screens too.
    Run("previous = hwObject");
    if (auto* old = Global<engine::SceneObject*>("previous")) engine_->Destroy(*old);
    Run(R"(
      logins, pays, products, orders = {}, {}, {}, {}
      hwObject = SceneObject("Huawei")
      hw = hwObject:AddComponent("HuaWeiSDKHelper")
      hw.onLoginMessage = function(m) logins[#logins + 1] = m end
      hw.onPayMessage = function(m) pays[#pays + 1] = m end
      hw.onqueryProduct = function(list) products[#products + 1] = list end
      hw.onsupplementOrder = function(data, sigs) orders[#orders + 1] = {data = data, sigs = sigs} end
    )");
  }
  // The texts a script table of texts holds.
  std::vector<std::string> Texts(const char* table) {
    Run(std::string("joined = table.concat(") + table + ", '\\n')");
    std::vector<std::string> out;
    std::string all = Global<std::string>("joined");
    if (all.empty()) return out;
    for (size_t at = 0; at <= all.size();) {
      const size_t end = std::min(all.find('\n', at), all.size());
      out.push_back(all.substr(at, end - at));
      at = end + 1;
    }
    return out;
  }
  std::vector<nlohmann::json> Messages(const char* table) {
    std::vector<nlohmann::json> out;
    for (const auto& t : Texts(table)) out.push_back(nlohmann::json::parse(t));
    return out;
  }
  std::vector<std::string> RecordsWith(const std::string& part) {
    std::vector<std::string> out;
    for (const auto& r : DeviceSimulator::Records())
      if (r.find(part) != std::string::npos) out.push_back(r);
    return out;
  }
};

}  // namespace eh::sdk::testing
