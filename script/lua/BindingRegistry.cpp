#include "script/lua/BindingRegistry.h"

#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "script/lua/Bind.h"
#include "script/lua/LuaEnv.h"

namespace eh::script {

namespace {

struct Registry {
  std::mutex mu;
  std::vector<std::pair<std::string, BindingRegistry::Binder>> core;
  std::vector<std::pair<std::string, BindingRegistry::Binder>> prepared;
  // Ordered, because the namespace test relies on lower_bound and LazyNames on sorted iteration.
  std::map<std::string, BindingRegistry::Binder> lazy;
  std::unordered_map<std::type_index, std::string> lazyByType;
};

Registry& Reg() {
  static Registry r;
  return r;
}

using Stage = std::vector<std::pair<std::string, BindingRegistry::Binder>>;

void AddTo(Stage& stage, const std::string& id, BindingRegistry::Binder binder) {
  for (auto& [name, b] : stage)
    if (name == id) {
      b = std::move(binder);
      return;
    }
  stage.emplace_back(id, std::move(binder));
}

// Copied under the lock and run outside it: a binder may look other registrations up.
void RunStage(Stage Registry::*stage, LuaEnv& env) {
  std::vector<BindingRegistry::Binder> binders;
  {
    Registry& r = Reg();
    std::lock_guard lock(r.mu);
    for (auto& p : r.*stage) binders.push_back(p.second);
  }
  for (auto& b : binders) b(env);
}

}  // namespace

void BindingRegistry::Add(const std::string& id, Binder binder) {
  Registry& r = Reg();
  std::lock_guard lock(r.mu);
  AddTo(r.prepared, id, std::move(binder));
}

void BindingRegistry::AddCore(const std::string& id, Binder binder) {
  Registry& r = Reg();
  std::lock_guard lock(r.mu);
  AddTo(r.core, id, std::move(binder));
}

void BindingRegistry::AddLazy(const std::string& fullName, std::type_index type, Binder binder) {
  Registry& r = Reg();
  std::lock_guard lock(r.mu);
  r.lazy[fullName] = std::move(binder);
  r.lazyByType.insert_or_assign(type, fullName);
}

void BindingRegistry::Remove(const std::string& idOrName) {
  Registry& r = Reg();
  std::lock_guard lock(r.mu);
  std::erase_if(r.core, [&](const auto& p) { return p.first == idOrName; });
  std::erase_if(r.prepared, [&](const auto& p) { return p.first == idOrName; });
  r.lazy.erase(idOrName);
  std::erase_if(r.lazyByType, [&](const auto& p) { return p.second == idOrName; });
}

void BindingRegistry::ApplyCore(LuaEnv& env) {
  RunStage(&Registry::core, env);
}

void BindingRegistry::ApplyAll(LuaEnv& env) {
  RunStage(&Registry::prepared, env);
  // What scripts name as globals is a real global, so pairs(_G) lists it and a script's
  // own metatable on _G (the strict-globals idiom) cannot hide it: top-level classes are
  // bound now; a namespace is a real table whose classes still bind on first use.
  for (const std::string& name : LazyNames()) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos)
      BindLazyName(env, name);
    else
      detail::EnsureNamespace(env.State(), name.substr(0, dot));
  }
}

// Also false when this environment has already run the binder.
bool BindingRegistry::BindLazyName(LuaEnv& env, const std::string& fullName) {
  Binder binder;
  {
    Registry& r = Reg();
    std::lock_guard lock(r.mu);
    auto it = r.lazy.find(fullName);
    if (it == r.lazy.end()) return false;
    binder = it->second;
  }
  // Once per environment; marked first so a binder naming its own class cannot recurse.
  if (!env.Core()->lazyBound.insert(fullName).second) return false;
  binder(env);
  return true;
}

bool BindingRegistry::BindLazyType(LuaEnv& env, std::type_index type) {
  std::string name;
  {
    Registry& r = Reg();
    std::lock_guard lock(r.mu);
    auto it = r.lazyByType.find(type);
    if (it == r.lazyByType.end()) return false;
    name = it->second;
  }
  return BindLazyName(env, name);
}

bool BindingRegistry::HasLazyNamespace(const std::string& prefix) {
  Registry& r = Reg();
  std::lock_guard lock(r.mu);
  std::string p = prefix + ".";
  // If any name starts with p, the first one not less than p does, so one check suffices. For
  // "network", p is "network.": "network.Foo" matches, while a lone "networkX" is found but fails
  // the compare.
  auto it = r.lazy.lower_bound(p);
  return it != r.lazy.end() && it->first.compare(0, p.size(), p) == 0;
}

std::vector<std::string> BindingRegistry::LazyNames() {
  Registry& r = Reg();
  std::lock_guard lock(r.mu);
  std::vector<std::string> names;
  for (const auto& entry : r.lazy) names.push_back(entry.first);
  return names;
}

}  // namespace eh::script
