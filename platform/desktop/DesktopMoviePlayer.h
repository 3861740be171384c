// The desktop's full-screen movie player: decodes the movie file with FFmpeg's libraries
// and shows its frames (through Showing, read by the renderer for the window and
// snapshots) along the engine's frame clock, so a run stepped with explicit time plays a
// two-second movie in two seconds of frames. Playback is done once that much frame time
// has passed since it started. One movie fills the screen at a time: one asked for while
// another plays (two in one frame, say) waits and starts when that one has ended.
//
// A name is a file path; a relative one is looked up in the packaged assets directory of
// the engine that plays it. A movie that cannot be opened or decoded logs an error naming
// the file and why, and its playback is done at once.
//
// Thread: frame loop only.
#pragma once

#include <memory>
#include <vector>

#include "engine/platform/MoviePlayer.h"

namespace eh::platform {

class DesktopMoviePlayer : public engine::MoviePlayer {
 public:
  DesktopMoviePlayer();
  ~DesktopMoviePlayer() override;
  std::shared_ptr<engine::AsyncWork> PlayFullScreen(const engine::MovieRequest& request) override;
  std::optional<engine::MovieScreen> Showing() override;

  class Playback;

 private:
  std::vector<std::shared_ptr<Playback>> playing_;  // in the order they play
};

}  // namespace eh::platform
