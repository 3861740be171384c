// The list of class bindings every new LuaEnv receives.
//
// Each subsystem's glue file adds a binder that registers its classes:
//
//   // net/lua/NetBinding.cpp
//   void RegisterNetBindings() {
//     BindingRegistry::Add("net", [](LuaEnv& env) {
//       BindClass<ProtobufSocket>(env, "network.ProtobufSocket")...;
//     });
//   }
//
// Core binders (AddCore) run first, for every environment, also one made without the
// registered bindings: they bind what the others and the host's conversions rest on (the
// engine's value types and scene classes; RegisterEngineBindings adds them). Prepared
// classes (Add) are bound when the environment is created, in the order they
// were added. Lazy classes (AddLazy) in a namespace ("network.Foo") cost nothing until
// used: the namespace is a real global table, and the class's binder runs the first time
// a script names it (through the namespace table's __index) or a host object of that type
// first crosses into the environment. Top-level lazy classes ("Loom") are bound when the
// environment is created, so every global the scripts may name is a real one.
//
// Each subsystem's Register...Bindings() is called from the one composition root
// (app/Bindings.cpp), by an explicit call: a static library drops object files nothing
// refers to, so registration from static initialisers would be lost.
//
// A lazy class is best added with AddLazyClass<T>(name, builder) (Bind.h), which names it
// once.
//
// Note: _G keeps a lazy __index only for classes registered after the environment was
// made; a script may replace _G's metatable without losing any bound global.
//
// Thread: Add/AddLazy from any thread (guarded); binders run on the environment's thread.
#pragma once

#include <functional>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <vector>

namespace eh::script {

class LuaEnv;

class BindingRegistry {
 public:
  using Binder = std::function<void(LuaEnv&)>;

  // A binder run for every new environment. Adding an id again replaces its binder.
  static void Add(const std::string& id, Binder binder);
  // A binder of the core stage: run for every new environment, whatever its Bindings,
  // before every other binder, in the order added. Adding an id again replaces it.
  static void AddCore(const std::string& id, Binder binder);
  // A class bound on first use. fullName is the script name ("network.Foo"); type is
  // the C++ type of its objects.
  static void AddLazy(const std::string& fullName, std::type_index type, Binder binder);
  template <class T>
  static void AddLazy(const std::string& fullName, Binder binder) {
    AddLazy(fullName, std::type_index(typeid(T)), std::move(binder));
  }
  static void Remove(const std::string& idOrName);

  // Used by LuaEnv: runs the core binders.
  static void ApplyCore(LuaEnv& env);
  // Used by LuaEnv: runs the prepared binders and installs the lazy lookup.
  static void ApplyAll(LuaEnv& env);
  // Runs the lazy binder for fullName (once per environment); false if there is none.
  static bool BindLazyName(LuaEnv& env, const std::string& fullName);
  // Runs the lazy binder registered for a C++ type; false if there is none.
  static bool BindLazyType(LuaEnv& env, std::type_index type);
  // Whether some lazy class lives below the namespace `prefix` ("network").
  static bool HasLazyNamespace(const std::string& prefix);
  // The script names of the lazy classes, sorted (for the API reference).
  static std::vector<std::string> LazyNames();
};

}  // namespace eh::script
