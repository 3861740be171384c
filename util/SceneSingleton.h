// A component that exists once per type, made on first use on its own scene object that
// persists across scene loads:
//
//   class AdManager : public util::SceneSingleton<AdManager> { EH_COMPONENT(AdManager) ... };
//   AdManager& ads = AdManager::Instance();
//
// The object is named with T's full C++ name, namespaces included ("eh::sdk::AdManager").
// Only the instance Instance made counts: a T placed in a scene or added by hand is not
// registered, and the first Instance call still makes its own. Once the instance's scene
// object is destroyed the next call makes a new one.
//
// Thread: frame loop only.
#pragma once

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <typeinfo>

#include "engine/Engine.h"
#include "engine/Object.h"

namespace eh::util {

// T's name as its declaration spells it, from the compiler's type information.
inline std::string FullTypeName(const std::type_info& type) {
  int status = 0;
  char* plain = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = (status == 0 && plain) ? plain : type.name();
  std::free(plain);
  return name;
}

template <class T>
class SceneSingleton : public engine::Component {
 public:
  static T& Instance() {
    if (auto live = instance.lock(); live && live->IsAlive() && live->Owner().IsAlive())
      return *live;
    engine::Engine& e = engine::Engine::Current();
    engine::SceneObject& obj = e.CreateSceneObject(FullTypeName(typeid(T)));
    e.PersistAcrossSceneLoads(obj);
    T& made = obj.template AddComponent<T>();
    instance = std::static_pointer_cast<T>(made.shared_from_this());
    return made;
  }

 private:
  // Weak: the engine owns the object; a destroyed one must not be kept alive here.
  static inline std::weak_ptr<T> instance;
};

}  // namespace eh::util
