// run --watch's in-place swap of a changed module: its new code is compiled and run, and
// the functions of the table it returns replace those of the module table the game already
// holds (package.loaded), so every script holding that table calls the new code while the
// state kept in it, in scene objects and in other upvalues stays. Values other than
// functions already in the old table are kept; keys it lacks are added.
//
//   auto r = SwapModule(env, "game/counter.lua", code);
//   if (!r.swapped) Log::Warning("cannot swap " + r.module + ": " + r.reason);
//
// Thread: frame loop only (the environment's thread).
#pragma once

#include <string>

namespace eh::script {

class LuaEnv;

struct SwapOutcome {
  bool swapped = false;
  std::string module;  // the module's name when it is loaded ("game.counter"), else empty
  std::string reason;  // why it could not be swapped
  int replaced = 0;    // functions replaced
  int added = 0;       // keys added
};

// source: the file's path relative to the scripts' root ("game/counter.lua"), which names
// the module as the source-folder loader resolves it ("game.counter" or "game/counter"),
// and becomes the chunk's name after "@". The main script (mainModule) is never swapped:
// its first chunk made the game's objects, and running it again would make them twice.
SwapOutcome SwapModule(LuaEnv& env, const std::string& source, const std::string& code,
                       const std::string& mainModule);

}  // namespace eh::script
