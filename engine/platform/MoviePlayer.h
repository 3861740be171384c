// The device's full-screen movie player. A phone plays the movie over the game and gives
// control back when it is over; the desktop's decodes the file itself and shows its frames
// in the window and in snapshots, following the frame clock.
//
// PlayFullScreen answers at once with an operation that is done when the movie has
// finished (or could not be played: the player has then logged why). What the name
// means (a file, a packaged asset) is the player's matter.
//
// Thread: frame loop only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "engine/Color32.h"
#include "engine/PixelImage.h"
#include "engine/Routine.h"

namespace eh::engine {

enum class MovieControls { Full, Minimal, CancelOnInput, Hidden };
enum class MovieScaling { None, AspectFit, AspectFill, Fill };

struct MovieRequest {
  std::string name;
  Color32 background{0, 0, 0, 255};
  MovieControls controls = MovieControls::Full;
  MovieScaling scaling = MovieScaling::AspectFit;
};

// What is on the screen while a movie plays: its current frame over the background.
struct MovieScreen {
  const PixelImage* frame = nullptr;  // null before the first frame is decoded
  Color32 background{0, 0, 0, 255};
  MovieScaling scaling = MovieScaling::AspectFit;
};

class MoviePlayer {
 public:
  virtual ~MoviePlayer() = default;
  virtual std::shared_ptr<AsyncWork> PlayFullScreen(const MovieRequest& request) = 0;
  // The movie shown now, if any. A full-screen player shows one movie at a time: one
  // asked for while another plays waits until that one has finished.
  virtual std::optional<MovieScreen> Showing() { return std::nullopt; }
};

}  // namespace eh::engine
