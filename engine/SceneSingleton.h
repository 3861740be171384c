// The base of a component that exists once and makes its own persistent scene object on
// first use:
//
//   class AdsBridge : public engine::SceneSingleton<AdsBridge> { EH_COMPONENT(AdsBridge) ... };
//   AdsBridge::Instance().ShowRewarded(...);
//
// Instance() answers the stored instance while its object lives; otherwise it makes a
// scene object named with T's full name (namespaces included, "eh::ads::AdsBridge"),
// marks it to persist across scene loads, adds a T to it and stores that. Components of
// type T made any other way (placed by a scene file, added by hand) are not registered
// and never answered.
//
// Thread: frame loop only.
#pragma once

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <typeinfo>

#include "engine/Engine.h"

namespace eh::engine {

// The full C++ name of a type, as its declaration spells it.
inline std::string FullTypeName(const std::type_info& t) {
  int status = 0;
  char* d = abi::__cxa_demangle(t.name(), nullptr, nullptr, &status);
  std::string out = status == 0 && d ? d : t.name();
  std::free(d);
  return out;
}

template <class T>
class SceneSingleton : public Component {
 public:
  static T& Instance() {
    if (auto held = instance.lock(); held && held->IsAlive()) return *held;
    auto& e = Engine::Current();
    auto& obj = e.CreateSceneObject(FullTypeName(typeid(T)));
    e.PersistAcrossSceneLoads(obj);
    T& c = obj.AddComponent<T>();
    instance = std::static_pointer_cast<T>(c.shared_from_this());
    return c;
  }

 private:
  static inline std::weak_ptr<T> instance;
};

}  // namespace eh::engine
