// An object template: makes a scene object with its components and the settings they
// store, as a template asset of the package would. A small stand-in for the engine's own
// templates; HelpDeskLauncher only ever instantiates one.
//
// Thread: frame loop only.
#pragma once

#include <functional>
#include <string>

#include "engine/Engine.h"
#include "engine/Object.h"

namespace eh::sdk {

struct ObjectTemplate {
  std::string name;
  // Makes the object in the engine; may throw (a faulty template).
  std::function<engine::SceneObject&(engine::Engine&)> instantiate;
};

}  // namespace eh::sdk
