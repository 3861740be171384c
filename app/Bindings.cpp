/*
 * Runs each subsystem's script registration once per process, then hands the platform layer the
 * functions it needs from the net, util and boot layers.
 */
#include "app/Bindings.h"

#include <mutex>

#include "boot/MainValue.h"
#include "boot/lua/BootBinding.h"
#include "engine/lua/EngineBinding.h"
#include "net/Loom.h"
#include "net/lua/NetBinding.h"
#include "platform/GameThread.h"
#include "platform/NativeHelper.h"
#include "platform/lua/PlatformBinding.h"
#include "sdk/lua/SdkBinding.h"
#include "ui/lua/UiBinding.h"
#include "util/ZipHelper.h"
#include "util/lua/UtilBinding.h"

namespace eh::app {

void RegisterBindings() {
  static std::once_flag once;
  // call_once makes simultaneous callers wait until the first has finished, and later calls return
  // at once. If the work throws, the next call runs it again.
  std::call_once(once, [] {
    script::RegisterEngineBindings();
    util::RegisterUtilBindings();
    net::RegisterNetBindings();
    platform::RegisterPlatformBindings();
    ui::RegisterUiBindings();
    sdk::RegisterSdkBindings(
        [](std::function<void()> work) { net::Loom::QueueOnMainThread(std::move(work)); });
    boot::RegisterBootBindings();
    // What the platform layer may not name itself: the work queue, the LZMA decoder and
    // the boot layer's simulate-mode flag.
    platform::SetGameThreadQueue(
        [](std::function<void()> work) { net::Loom::QueueOnMainThread(std::move(work)); });
    // The three functions fill their places by position: two that take an output argument, with
    // the input as a string or a view, then one that returns its result.
    platform::NativeHelper::SetDecompressor({
        [](const std::string& in, const std::string& out) {
          return util::ZipHelper::DecompressionFile(in, out);
        },
        [](std::string_view in, const std::string& out) {
          return util::ZipHelper::DecompressionData(in, out);
        },
        [](std::string_view in) { return util::ZipHelper::DecompressionToBuff(in); },
    });
    platform::NativeHelper::SetEditorSimulateMode(
        [] { return boot::ConstValue::IsSimulateMode(); });
  });
}

}  // namespace eh::app
