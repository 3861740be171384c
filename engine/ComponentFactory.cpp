#include "engine/ComponentFactory.h"

#include <map>
#include <mutex>
#include <stdexcept>

namespace eh::engine {
namespace {

struct Entry {
  ComponentFactory::Maker make;
  uint32_t hooks = 0;
};

struct Registry {
  std::mutex mu;
  std::map<std::string, Entry, std::less<>> types;
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

void ComponentFactory::Register(std::string typeName, Maker make, uint32_t hooks) {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  r.types[std::move(typeName)] = Entry{std::move(make), hooks};
}

bool ComponentFactory::Has(std::string_view typeName) {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  return r.types.find(typeName) != r.types.end();
}

Component& ComponentFactory::Add(SceneObject& obj, std::string_view typeName) {
  Entry e;
  {
    auto& r = registry();
    std::lock_guard lock(r.mu);
    auto it = r.types.find(typeName);
    if (it == r.types.end())
      throw std::invalid_argument("no component type named '" + std::string(typeName) + "'");
    e = it->second;
  }
  // The lock is released first: Awake may register or add components of its own.
  return obj.AddComponent(e.make(), e.hooks);
}

}  // namespace eh::engine
