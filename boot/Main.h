// The boot component: once per process it decides whether the script update installed
// in the update directory still belongs to the installed package, wipes a stale one,
// and hands over to the hotfix stage.
//
// Thread: frame loop only.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "engine/HostDictionary.h"
#include "engine/Object.h"
#include "engine/Routine.h"

namespace eh::boot {

class Main : public engine::Component {
  EH_COMPONENT(Main)
 public:
  // Process-wide flags; nothing resets them (tests use ResetForTests).
  static inline bool bFirst = true;
  static inline bool clearOldHotfix = false;
  static inline bool runHotfix = false;
  static void ResetForTests();

  void Start() override;

  engine::Routine CheckPackageVersion(std::function<void()> act);

  // The first "digits, blanks or tabs, digits" pair: minor first, major second.
  // Both 0 when there is none or either number does not fit a 32-bit signed integer.
  // Never fails, and takes time in proportion to the text's length.
  static void SplitVersion(const std::optional<std::string>& version, int& minorVersion,
                           int& majorVersion);

  void LoadHotfix();

  // Ends a hotfix pass: a second pass when asked for and not run yet, else the app. A game
  // running when it is called (its scripts asking for a reload) goes first: its App is
  // destroyed, and with its environment everything that environment made (inside a frame,
  // at the frame's end), so two games never run at once.
  static void ReLoadHotfix(engine::HostDictionaryPtr hotfixParam);

  // Development reloads: destroys the hotfix stage and the application host that are
  // running (their scripts get OnDisable and UnInit, their environments are disposed with
  // everything they made) and starts the chain again with a first hotfix pass, in the
  // same process and data folder. False, doing nothing, while the boot object has not
  // handed over yet: the chain it starts will load the current files anyway.
  static bool RestartFromHotfixStage();

 private:
  static void LoadApp(engine::HostDictionaryPtr hotfixParam);
};

}  // namespace eh::boot
