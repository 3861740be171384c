// Components made by type name, for code that names a type it cannot include (scripts
// adding a component to a scene object). Each subsystem registers its component types
// once at start-up; the engine itself knows none of them.
//
//   ComponentFactory::Register<LoginSystem>();            // at start-up
//   ComponentFactory::Add(obj, "LoginSystem");            // later, on the frame loop
//
// Thread: Register from any thread (guarded); Add on the frame loop only (it runs the
// component's Awake and OnEnable hooks).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/Object.h"

namespace eh::engine {

class ComponentFactory {
 public:
  using Maker = std::function<std::shared_ptr<Component>()>;

  // Registering a name again replaces its maker.
  static void Register(std::string typeName, Maker make, uint32_t hooks);
  template <class T>
  static void Register() {
    Register(
        std::string(T::StaticTypeName()), [] { return std::make_shared<T>(); }, HooksOf<T>());
  }
  static bool Has(std::string_view typeName);
  // Adds a new component of that type to obj and answers it; throws std::invalid_argument
  // when no such type is registered.
  static Component& Add(SceneObject& obj, std::string_view typeName);
};

}  // namespace eh::engine
