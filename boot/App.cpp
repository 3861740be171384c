/*
 * Start launches the main script environment through a routine whose callback delivers the script
 * object later, so each handler tests luaMainValue before forwarding to it. Update also
 * accumulates frame time to pace the environment's periodic step. Destruction runs inwards out:
 * the script object is uninitialised and released before its environment is disposed.
 */
#include "boot/App.h"

#include <fmt/format.h>

#include "boot/MainValue.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "net/Loom.h"

namespace eh::boot {

void App::Start() {
  Instance = this;
  auto& engine = Owner().GetEngine();
  engine.PersistAcrossSceneLoads(Owner());
  net::Loom::Initialize();
  luaMain = std::make_unique<script::LuaMain>(MainValue::Paths());
  StartRoutine(luaMain->InitLuaEnv(
      luaParam, [this](std::shared_ptr<script::LuaMainValue> v) { luaMainValue = std::move(v); }));
  engine.SetTargetFrameRate(60);
}

void App::Update() {
  auto& engine = Owner().GetEngine();
  const float dt = static_cast<float>(engine.DeltaTime());
  duration += dt;
  // One step at most per frame; a long frame leaves its surplus for the next ones.
  if (duration > 1.0f) {
    UpdatePreSecond();
    // Subtracting rather than zeroing keeps the remainder: 0.5 plus a 2.0 s frame gives 2.5,
    // leaving 1.5 for the next frame's step.
    duration -= 1.0f;
  }
  if (engine.BackKeyDown() && luaMainValue) luaMainValue->OnKeyBack();
  if (luaMainValue) luaMainValue->Update(dt);
}

void App::UpdatePreSecond() {
  if (luaMain) luaMain->UpdatePreSecond();
}

void App::OnDisable() {
  if (luaMainValue) luaMainValue->OnDisable();
}

void App::OnDestroy() {
  if (luaMainValue) luaMainValue->UnInit();
  luaMainValue.reset();
  if (luaMain) luaMain->Dispose();
  luaMain.reset();
  // Another App may have taken over Instance, so only its current holder clears it.
  if (Instance == this) Instance = nullptr;
}

void App::OnApplicationPause(bool pause) {
  engine::Log::Info(fmt::format(" OnApplicationPause( {0} )", pause ? "True" : "False"));
  if (luaMainValue) luaMainValue->OnApplicationPause(pause);
}

void App::OnApplicationQuit() {
  engine::Log::Info(" OnApplicationQuit()");
  if (luaMainValue) luaMainValue->OnApplicationQuit();
}

}  // namespace eh::boot
