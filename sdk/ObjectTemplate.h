// An object template: makes a scene object with its components and the settings they
// store: a template file of the package, or one made in code.
//
// Thread: frame loop only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "engine/Engine.h"
#include "engine/Object.h"

namespace eh::sdk {

struct ObjectTemplate {
  std::string name;
  // Makes the object in the engine; may throw (a faulty template).
  std::function<engine::SceneObject&(engine::Engine&)> instantiate;
};

// A template file of the package ("templates/HelpDesk.json", below the packaged assets
// directory), read and built at each instantiation; a bad file throws engine::SceneError.
std::shared_ptr<ObjectTemplate> PackageTemplateFile(const std::string& file);

}  // namespace eh::sdk
