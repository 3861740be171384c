// Lua glue of the full-screen movie player.
#include <functional>
#include <string>

#include "script/lua/Bind.h"
#include "script/lua/LuaEnv.h"
#include "ui/PlayVideo.h"
#include "ui/lua/UiBinding.h"

namespace eh::ui {

// Reached by name through the lazy lookup only (RegisterUiBindings).
void BindPlayVideo(script::LuaEnv& env) {
  script::BindClass<PlayVideo>(env, "PlayVideo")
      .Base<engine::Component>()
      .StaticMethod(
          "Play",
          [](const std::string& name, std::function<void()> act) {
            return &PlayVideo::Play(name, std::move(act));
          },
          "Plays the packaged movie full screen, then calls the function; answers the player.")
      .Field("videoName", &PlayVideo::videoName,
             "The movie file played, below the packaged assets.")
      .Field("onPlayEnd", &PlayVideo::onPlayEnd, "Called when the movie has ended.");
}

}  // namespace eh::ui
