/*
 * Registers the builder of the first scene before loading that scene by its name.
 */
#include "app/Boot.h"

#include "boot/Main.h"

namespace eh::app {

void RegisterAndLoadBootScene(engine::Engine& engine) {
  engine.RegisterScene(
      "Boot", [](engine::Engine& e) { e.CreateSceneObject("Main").AddComponent<boot::Main>(); });
  engine.LoadScene("Boot");
}

}  // namespace eh::app
