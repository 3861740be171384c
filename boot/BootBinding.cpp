#include "boot/BootBinding.h"

#include <cmath>
#include <memory>
#include <mutex>

#include "boot/App.h"
#include "boot/HotFixMain.h"
#include "boot/HotfixMethod.h"
#include "boot/Main.h"
#include "boot/MainValue.h"
#include "net/Loom.h"
#include "net/NetBinding.h"
#include "platform/GameThread.h"
#include "platform/NativeHelper.h"
#include "platform/PlatformBinding.h"
#include "ui/UiBinding.h"
#include "script/lua/Bind.h"
#include "sdk/SdkBinding.h"
#include "script/lua/BindingRegistry.h"
#include "script/EngineFacilities.h"
#include "util/CoreHelperBinding.h"
#include "util/SqLiteHelperBinding.h"
#include "util/ZipHelper.h"

namespace eh::boot {
namespace {

// Scripts queue only from the frame loop, where the item also runs and lets go of its
// parameter, so the reference never crosses threads.
void QueueScriptAction(std::function<void(const script::LuaRef&)> action, script::LuaRef param, double time) {
  auto held = std::make_shared<script::LuaRef>(std::move(param));
  net::Loom::QueueOnMainThread([action = std::move(action), held] { action(*held); }, time);
}

}  // namespace

void RegisterHostBindings() {
  static std::once_flag once;
  std::call_once(once, [] {
    script::BindingRegistry::Add("engine-facilities", &script::BindEngineFacilities);
    util::RegisterCoreHelperBinding();
    util::RegisterSqLiteHelperBinding();
    net::RegisterNetBindings();
    platform::RegisterPlatformBindings();
    // What the platform layer may not name itself: the work queue, the LZMA decoder and
    // the boot layer's simulate-mode flag.
    platform::SetGameThreadQueue([](std::function<void()> work) { net::Loom::QueueOnMainThread(std::move(work)); });
    platform::NativeHelper::SetDecompressor({
        [](const std::string& in, const std::string& out) { return util::ZipHelper::DecompressionFile(in, out); },
        [](std::string_view in, const std::string& out) { return util::ZipHelper::DecompressionData(in, out); },
        [](std::string_view in) { return util::ZipHelper::DecompressionToBuff(in); },
    });
    platform::NativeHelper::SetEditorSimulateMode([] { return ConstValue::IsSimulateMode(); });
    ui::RegisterUiBindings();
    sdk::RegisterSdkBindings([](std::function<void()> work) { net::Loom::QueueOnMainThread(std::move(work)); });
    script::BindingRegistry::Add("boot", [](script::LuaEnv& env) {
      script::BindClass<HotfixMethod>(env, "HotfixMethod")
          .Method("Complete", &HotfixMethod::Complete)
          .StaticProperty("Enable", &HotfixMethod::Enable);
    });
    // Host classes the scripts normally reach only through the facades above, bound the
    // first time a script names them. MainValue is left out on purpose: that global name
    // belongs to the main script's object.
    script::BindingRegistry::AddLazy<ConstValue>("Game.Type.ConstValue", [](script::LuaEnv& env) {
      script::BindClass<ConstValue>(env, "Game.Type.ConstValue")
          .StaticProperty("IsSimulateMode", [] { return ConstValue::IsSimulateMode(); });
    });
    script::BindingRegistry::AddLazy<Main>("Main", [](script::LuaEnv& env) {
      script::BindClass<Main>(env, "Main")
          .Base<engine::Component>()
          .StaticField("bFirst", &Main::bFirst)
          .StaticField("clearOldHotfix", &Main::clearOldHotfix)
          .StaticField("runHotfix", &Main::runHotfix)
          .StaticMethod("ReLoadHotfix", &Main::ReLoadHotfix);
    });
    script::BindingRegistry::AddLazy<App>("App", [](script::LuaEnv& env) {
      script::BindClass<App>(env, "App")
          .Base<engine::Component>()
          .StaticProperty("Instance", [] { return App::Instance; })
          .Method("UpdatePreSecond", &App::UpdatePreSecond);
    });
    script::BindingRegistry::AddLazy<HotFixMain>("HotFixMain", [](script::LuaEnv& env) {
      script::BindClass<HotFixMain>(env, "HotFixMain")
          .Base<engine::Component>()
          .StaticProperty("Instance", [] { return HotFixMain::Instance(); });
    });
    script::BindingRegistry::AddLazy<net::Loom>("Loom", [](script::LuaEnv& env) {
      script::BindClass<net::Loom>(env, "Loom")
          .Base<engine::Component>()
          // (action), and the two forms of the work queue: (action, param) and
          // (action, param, time); the action receives param. The parameter is any
          // script value, held until the item has run.
          .StaticOverloads(
              "QueueOnMainThread",
              [](std::function<void()> action) { net::Loom::QueueOnMainThread(std::move(action)); },
              [](std::function<void(const script::LuaRef&)> action, script::LuaRef param) {
                QueueScriptAction(std::move(action), std::move(param), 0.0);
              },
              [](std::function<void(const script::LuaRef&)> action, script::LuaRef param, double time) {
                if (std::isnan(time)) throw script::ConversionError(3, "NaN is not a number of seconds");
                QueueScriptAction(std::move(action), std::move(param), time);
              })
          .StaticProperty("maxThreads", [] { return net::Loom::maxThreads.load(); });
    });
  });
}

}  // namespace eh::boot
