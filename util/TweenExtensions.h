// The scripts' access to tweens by identifier: stop them, ask whether they run, give a
// tween an identifier. A tween has an integer and a text identifier, kept apart: one given
// the integer 5 is not found by the text "5". The operations concern the tweens that play
// by themselves (not those inside a sequence) of the current engine.
//
// Thread: frame loop only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/Tween.h"

namespace eh::util {

class TweenExtensions {
 public:
  // Stops every tween with that integer identifier, first bringing each to its end state
  // when complete is true; answers how many.
  static int KillNumgberId(int64_t intId, bool complete = false);
  static int KillStringId(const std::string& stringId, bool complete = false);
  // Whether a tween with that identifier is active; with alsoCheckIfIsPlaying, also
  // playing (not paused).
  static bool IsTweeningNumgberId(int64_t intId, bool alsoCheckIfIsPlaying = false);
  static bool IsTweeningStringId(const std::string& stringId, bool alsoCheckIfIsPlaying = false);

  template <class T>
  static std::shared_ptr<T> SetNumberId(std::shared_ptr<T> t, int64_t intId) {
    if (t) t->SetNumberId(intId);
    return t;
  }
  template <class T>
  static std::shared_ptr<T> SetStringId(std::shared_ptr<T> t, std::string stringId) {
    if (t) t->SetStringId(std::move(stringId));
    return t;
  }
};

}  // namespace eh::util
