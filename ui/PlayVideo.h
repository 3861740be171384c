// Plays a movie full screen on the device's movie player and reports when it is over.
//
//   PlayVideo::Play("intro.mp4", [] { ... });   // starts on the next frame
//
// The start hook runs the routine: log "PlayMovie.Start : HH:mm:ss", play on an opaque
// black background with the player's controls hidden, fitted to the screen keeping the
// aspect ratio; wait for the end of the frame in which the player reports the movie
// finished (the desktop's player answers at once and plays along the frame clock); log
// "PlayMovie.End : HH:mm:ss"; call onPlayEnd once, if set. The scene object stays after
// playback, until its scene is unloaded.
//
// Thread: frame loop only.
#pragma once

#include <functional>
#include <string>

#include "engine/Object.h"
#include "engine/Routine.h"

namespace eh::ui {

class PlayVideo : public engine::Component {
  EH_COMPONENT(PlayVideo)
 public:
  std::function<void()> onPlayEnd;
  std::string videoName;

  // A new scene object (without a name) with its own PlayVideo; returns the component.
  static PlayVideo& Play(const std::string& name, std::function<void()> act);
  void Start() override;

  // The local time of day as "HH:mm:ss" (24-hour).
  static std::string LocalTimeText();

 private:
  engine::Routine PlayRoutine();
};

}  // namespace eh::ui
