// The one facade through which scripts ask platform questions and use platform services
// without knowing the phone system: each operation forwards to the bridge of the target
// the host was built for (EH_PLATFORM): AndroidHelper on android-sim (and a phone), the
// neutral answers on standalone. The LZMA operations go to the utility layer's
// decompressor, plugged in by the composition root (this layer cannot name it).
//
// RunOnGameThread is the one way for any thread to hand work to the frame loop: it always
// queues (never runs the action inside the call), with the argument values as they were
// at the call.
//
// Thread: RunOnGameThread from any thread; everything else on the calling thread, as its
// target says (the frame loop for scripts).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/GameThread.h"

namespace eh::platform {

class NativeHelper {
 public:
  // What the utility layer's LZMA decoder offers; set once at start-up.
  struct Decompressor {
    std::function<bool(const std::string& intputFileName, const std::string& outputFileName)> file;
    std::function<bool(std::string_view input, const std::string& outputFileName)> data;
    std::function<std::optional<std::string>(std::string_view input)>
        buff;  // nullopt: not a payload
  };
  static void SetDecompressor(Decompressor d);
  // ConstValue.IsSimulateMode of the boot layer, read when running inside the editor.
  static void SetEditorSimulateMode(std::function<bool()> source);

  static bool isDebug();
  static bool isEditor();
  static bool isAndroid();
  static bool isIOS();
  static bool isStandalone();
  static bool IsSimulateMode();
  static std::string GetSystemCountry();
  static bool GooglePlayAvailability();
  static void InitNotification();
  static void SendLocalNotification(int secondsAfter, const std::string& title,
                                    const std::string& text, int iconBadgeNumber);
  static void CancelLocalNotification();
  static void InitRemoteNotification(std::function<void(const std::string&)> onToken);
  static std::optional<std::string> GetBundleId();
  // The device language as a member of the engine's language names ("English", "German",
  // ..., "Unknown"), from the device's language code.
  static std::string SystemLanguage();
  static bool DecompressionFile(const std::string& intputFileName,
                                const std::string& outputFileName);
  // Byte arrays as strings of bytes.
  static bool DecompressionData(std::string_view input, const std::string& outputFileName);
  static std::optional<std::string> DecompressionToBuff(std::string_view input);
  static std::string GetPlatform();

  static void RunOnGameThread(std::function<void()> act) {
    if (!act) return;
    PostToGameThread(std::move(act));
  }
  template <class... P, class... A>
  static void RunOnGameThread(std::function<void(P...)> act, A&&... params) {
    static_assert(sizeof...(P) >= 1 && sizeof...(P) <= 4);
    if (!act) return;
    PostToGameThread([act = std::move(act),
                      args = std::make_tuple(std::decay_t<A>(std::forward<A>(params))...)] {
      std::apply(act, args);
    });
  }
};

// The language name of a two-letter code, as the engine's enumeration names it.
std::string LanguageName(const std::string& code);

}  // namespace eh::platform
