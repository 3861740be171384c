/*
 * Carries one hotfix pass from the start of its script environment to the hand-over to
 * Main::ReLoadHotfix. Start launches the environment and a watch routine side by side. The
 * scripts' Complete call finds the stage through Instance, and BeginComplete then starts the
 * routine that tears the stage down and passes the parameters on.
 */
#include "boot/HotFixMain.h"

#include <fmt/format.h>

#include "boot/HotfixMethod.h"
#include "boot/Main.h"
#include "boot/MainValue.h"
#include "engine/Engine.h"
#include "engine/Log.h"

namespace eh::boot {

void HotFixMain::Start() {
  instance_ = this;
  if (!lua)
    lua = std::make_unique<script::LuaHotfix>(std::make_shared<HotfixMethod>(), MainValue::Paths());
  StartRoutine(lua->InitLuaEnv(Owner().Name()));
  StartRoutine(WatchForComplete());
}

engine::Routine HotFixMain::WatchForComplete() {
  // The stage keeps waiting, as it must; this only says why nothing else happens.
  for (int waited = kCompleteWarningSeconds; !completing_; waited += kCompleteWarningSeconds) {
    co_await engine::WaitSeconds{static_cast<double>(kCompleteWarningSeconds)};
    // Complete may have come during the wait, after the loop condition was tested.
    if (completing_) break;
    engine::Log::Warning(fmt::format(
        "Hotfix stage {0}: hotfix:Complete has not been called after {1} s; still waiting",
        Owner().Name(), waited));
  }
}

void HotFixMain::OnDestroy() {
  // A later stage may have taken the slot already; its pointer must stay.
  if (instance_ == this) instance_ = nullptr;
  if (lua) {
    try {
      lua->Dispose();
    } catch (...) {
    }
    lua.reset();
  }
}

void HotFixMain::BeginComplete(engine::HostDictionaryPtr hotfixParam) {
  completing_ = true;
  // The hand-off is the host's: it must outlive the hotfix environment it disposes.
  engine::CreatorScope host(0);
  StartRoutine(internalHotfixComplete(std::move(hotfixParam)));
}

engine::Routine HotFixMain::internalHotfixComplete(engine::HostDictionaryPtr hotfixParam) {
  // Complete can be called from a script of this very environment, so disposal waits until that
  // call has returned.
  co_await engine::NextFrame{};
  // With lua emptied first, OnDestroy finds nothing to dispose and the environment is disposed
  // once, below.
  auto taken = std::move(lua);
  lua.reset();
  // Tear-down failures must not stop the hand-off.
  try {
    Owner().GetEngine().Destroy(Owner());
    if (taken) taken->Dispose();
  } catch (...) {
  }
  taken.reset();
  Main::ReLoadHotfix(std::move(hotfixParam));
}

void HotfixMethod::Complete(engine::HostDictionaryPtr value) {
  if (completed_) {
    engine::Log::Warning("hotfix:Complete called again in the same pass; ignored");
    return;
  }
  HotFixMain* stage = HotFixMain::Instance();
  if (!stage) throw std::runtime_error("hotfix:Complete: no hotfix stage is running");
  // Set only once a stage is found, so a call that throws does not use up the pass.
  completed_ = true;
  stage->BeginComplete(std::move(value));
}

bool HotfixMethod::Enable() {
  return !engine::Engine::Current().Config().isEditor;
}

}  // namespace eh::boot
