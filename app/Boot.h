// Wiring shared by the executable and the end-to-end tests: the first scene, with the
// boot object.
// Thread: frame loop only.
#pragma once

#include "engine/Engine.h"

namespace eh::app {

// Registers the first scene ("Boot": a scene object "Main" carrying the boot component)
// and loads it.
void RegisterAndLoadBootScene(engine::Engine& engine);

}  // namespace eh::app
