/*
 * Plays one movie per component: the factory creates the scene object and fills in name and
 * callback, and the start hook later launches a coroutine that plays, waits and reports.
 */
#include "ui/PlayVideo.h"

#include <ctime>

#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/platform/MoviePlayer.h"

namespace eh::ui {

PlayVideo& PlayVideo::Play(const std::string& name, std::function<void()> act) {
  auto& v = engine::Engine::Current().CreateSceneObject("").AddComponent<PlayVideo>();
  // Both fields are filled after AddComponent returns, which is early enough because the routine
  // reads them only once Start has run.
  v.videoName = name;
  v.onPlayEnd = std::move(act);
  return v;
}

void PlayVideo::Start() {
  StartRoutine(PlayRoutine());
}

std::string PlayVideo::LocalTimeText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // Eight characters and the terminator make nine bytes, so the text fits.
  char buf[16];
  std::strftime(buf, sizeof buf, "%H:%M:%S", &local);
  return buf;
}

engine::Routine PlayVideo::PlayRoutine() {
  engine::Log::Info("PlayMovie.Start : " + LocalTimeText());
  engine::MovieRequest request;
  request.name = videoName;
  request.background = {0, 0, 0, 255};
  request.controls = engine::MovieControls::Hidden;
  request.scaling = engine::MovieScaling::AspectFit;
  auto playback = Owner().GetEngine().Platform<engine::MoviePlayer>().PlayFullScreen(request);
  // The player answers at once: wait for it to report the end, then for that frame's end.
  if (playback && !playback->IsDone()) co_await engine::UntilDone(playback);
  co_await engine::EndOfFrame{};
  engine::Log::Info("PlayMovie.End : " + LocalTimeText());
  if (onPlayEnd) {
    // The copy lets the callback clear or replace onPlayEnd while it runs.
    auto done = onPlayEnd;
    done();
  }
}

}  // namespace eh::ui
