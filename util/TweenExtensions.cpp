/*
 * Forwards the scripts' kill and query calls by identifier to the tween service of the current
 * engine, which is looked up afresh on every call, so nothing cached here can outlive a change of
 * engine.
 */
#include "util/TweenExtensions.h"

namespace eh::util {
namespace {
engine::Tweens& Tw() {
  return engine::Engine::Current().Service<engine::Tweens>();
}
}  // namespace

int TweenExtensions::KillNumgberId(int64_t intId, bool complete) {
  return Tw().KillByNumberId(intId, complete);
}

int TweenExtensions::KillStringId(const std::string& stringId, bool complete) {
  return Tw().KillByStringId(stringId, complete);
}

bool TweenExtensions::IsTweeningNumgberId(int64_t intId, bool alsoCheckIfIsPlaying) {
  return Tw().IsTweeningNumberId(intId, alsoCheckIfIsPlaying);
}

bool TweenExtensions::IsTweeningStringId(const std::string& stringId, bool alsoCheckIfIsPlaying) {
  return Tw().IsTweeningStringId(stringId, alsoCheckIfIsPlaying);
}

}  // namespace eh::util
