// Binds Scenes: loading scene and template files, and script component classes for
// them (engine/Scene.h). Thread: frame loop only.
#include "engine/lua/EngineBinders.h"

#include "engine/ComponentFactory.h"
#include "engine/Engine.h"
#include "engine/Scene.h"
#include "engine/lua/ScriptComponent.h"
#include "script/lua/Bind.h"

namespace eh::script {

namespace {

using engine::Engine;
// A tag type: the class has static members only.
struct Scenes {};

// Looks the service up in the current engine on each call, so the functions bound below keep no
// engine or service reference of their own between calls.
engine::SceneFiles& Files() {
  return Engine::Current().Service<engine::SceneFiles>();
}

}  // namespace

void BindScenes(LuaEnv& env) {
  BindClass<Scenes>(env, "Scenes")
      .StaticMethod(
          "Load", [](const std::string& name) { Files().Load(name, false); }, Params("name"),
          "Loads the package's scene file alone at the end of this frame: every object that does "
          "not persist is destroyed. A bad file is an error now, and nothing loads.")
      .StaticMethod(
          "LoadAdditive", [](const std::string& name) { Files().Load(name, true); }, Params("name"),
          "Builds the package's scene file now, beside the objects there are.")
      .StaticMethod(
          "Instantiate",
          [](const std::string& name, engine::Transform* parent) {
            // Instantiate answers a reference; shared_from_this turns it into a shared_ptr, so the
            // script's value shares ownership of the root. This needs the root to be owned by a
            // shared_ptr already.
            return Files().Instantiate(name, parent).shared_from_this();
          },
          Params("name, parent"),
          "Builds the package's template file (one object tree), below the parent if given; "
          "answers its root object.")
      .StaticProperty(
          "Current", [] { return Engine::Current().SceneName(); },
          "The name of the scene loaded last.")
      .StaticMethod(
          "RegisterComponent",
          [](const std::string& name, LuaTable cls) {
            // Checked at registration, so the error reaches the script that passed the bad table
            // and not whoever first builds a component of that name.
            if (!cls.IsValid())
              throw std::invalid_argument("RegisterComponent: a class table expected");
            // The creator below may run many times and long after this call, so it holds the class
            // through a shared_ptr: copies of the lambda share one table handle, and each run
            // makes a new instance from it.
            auto held = std::make_shared<LuaTable>(std::move(cls));
            engine::ComponentFactory::RegisterOpen(
                name, [held] { return ScriptComponent::Make(*held); },
                [](engine::Component& c, const std::string& field, const engine::FieldValue& v) {
                  // The cast is unchecked: it relies on this setter being given only components
                  // made by the creator registered with it.
                  auto& inst = static_cast<ScriptComponent&>(c).Instance();
                  // The visit hands Set the value in its concrete type. The write lands in the
                  // instance table, not the class, so two components of one class can have their
                  // own value of a field.
                  std::visit([&](const auto& x) { inst.Set(field, x); }, v);
                });
          },
          Params("typeName, class"),
          "Makes a script component class known by that type name to AddComponent and to scene "
          "files (which may set any of its fields).");
}

}  // namespace eh::script
