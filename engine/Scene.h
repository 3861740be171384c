// Scene files and templates: JSON files in the package that describe object trees.
//
//   {
//     "objects": [                           // the scene's root objects, in order
//       {
//         "name": "Board",                   // required
//         "active": true,                    // optional, default true
//         "persist": false,                  // optional: kept when a scene loads alone
//         "position": [0, 0, 0],             // optional, local to the parent
//         "rotation": [0, 0, 0],             // optional, local Euler angles in degrees
//         "scale": [1, 1, 1],                // optional, local
//         "components": [                    // optional, added in order
//           { "type": "Spinner",             // a type registered with ComponentFactory
//             "enabled": true,               // optional
//             "fields": { "Speed": 90 } }    // optional: values of the type's fields
//         ],
//         "children": [ ... ]                // optional, the same form
//       }
//     ]
//   }
//
// A template is the same form with exactly one root object. Field values are booleans,
// numbers, strings, or arrays of 2, 3 or 4 numbers (vectors; colours as r, g, b[, a]),
// as the field's kind asks. Unknown keys are errors, so a misspelt one is found.
//
// A file is read and checked whole before anything is made: a syntax error, a wrong
// type, an unknown key, component type or field is a SceneError "<file>:<line>:<column>:
// ..." (syntax) or "<file>: <place>: ..." with the place as a path such as
// objects[0].components[1].fields.Speed, and nothing is loaded.
//
// Building: for each object, parents first, the object is made (inactive when "active"
// is false), placed, then its components are made, given their fields, and added (their
// Awake and OnEnable hooks run then), then its children are built.
//
// Thread: frame loop only.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/ComponentFactory.h"
#include "engine/Engine.h"

namespace eh::engine {

class SceneError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ComponentSpec {
  std::shared_ptr<const ComponentType> type;
  bool enabled = true;
  std::vector<std::pair<std::string, FieldValue>> fields;
};

struct ObjectSpec {
  std::string name;
  bool active = true;
  bool persist = false;
  Vector3 position{0.f};
  Vector3 rotation{0.f};
  Vector3 scale{1.f};
  std::vector<ComponentSpec> components;
  std::vector<ObjectSpec> children;
};

struct SceneSpec {
  std::string file;
  std::vector<ObjectSpec> objects;
};

// Parses and checks a scene file's text; SceneError on any fault.
SceneSpec ParseScene(std::string_view json, const std::string& file);
// The same for a template: exactly one root object.
SceneSpec ParseTemplate(std::string_view json, const std::string& file);
// Makes the objects; the roots go below parent when one is given. Answers the roots.
std::vector<SceneObject*> BuildScene(Engine& engine, const SceneSpec& scene,
                                     Transform* parent = nullptr);

// Scene files of the package: below the packaged assets directory.
class SceneFiles : public EngineService {
 public:
  explicit SceneFiles(Engine& e) : engine_(e) {}

  // The file's text; `name` is relative ("scenes/level1.json") and may not leave the
  // directory (SceneError otherwise, and for a missing file).
  std::string ReadText(const std::string& name) const;
  // Alone: at the end of this frame (now, outside a frame) every object that does not
  // persist is destroyed and the scene is built. In addition: built now, nothing goes.
  // The file is read and checked now either way, so a bad one throws here.
  void Load(const std::string& name, bool additive);
  // Builds a template below parent (or as a root); answers its root object.
  SceneObject& Instantiate(const std::string& name, Transform* parent = nullptr);

 private:
  Engine& engine_;
};

}  // namespace eh::engine
