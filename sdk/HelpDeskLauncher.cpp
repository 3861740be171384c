#include "sdk/HelpDeskLauncher.h"

#include <stdexcept>

#include "engine/Engine.h"

namespace eh::sdk {
namespace {

std::weak_ptr<HelpDeskLauncher>& Registered() {
  static std::weak_ptr<HelpDeskLauncher> first;
  return first;
}

std::shared_ptr<ObjectTemplate>& PackageSlot() {
  static std::shared_ptr<ObjectTemplate> t;
  return t;
}

}  // namespace

std::shared_ptr<HelpDeskLauncher> HelpDeskLauncher::Instance() {
  auto live = Registered().lock();
  return live && live->IsAlive() ? live : nullptr;
}

void HelpDeskLauncher::Awake() {
  if (!Instance()) Registered() = std::static_pointer_cast<HelpDeskLauncher>(shared_from_this());
  if (!helpDeskTemplate || !helpDeskTemplate->instantiate)
    throw std::runtime_error("HelpDeskLauncher: helpDeskTemplate is not set");
  engine::Engine& e = Owner().GetEngine();
  engine::SceneObject& obj = helpDeskTemplate->instantiate(e);
  helpDeskObject = obj.shared_from_this();
  helpDeskMain = obj.GetComponentPtr<SupportSdkMain>();
  e.PersistAcrossSceneLoads(obj);
}

void HelpDeskLauncher::OpenHelpCenter() {
  if (helpDeskMain && helpDeskMain->IsAlive() && helpDeskMain->ui)
    helpDeskMain->ui->OpenHelpCenter();
}

void HelpDeskLauncher::OpenSupport() {
  if (helpDeskMain && helpDeskMain->IsAlive() && helpDeskMain->ui)
    helpDeskMain->ui->OpenSupportRequest("");
}

void HelpDeskLauncher::SetPackageTemplate(std::shared_ptr<ObjectTemplate> t) {
  PackageSlot() = std::move(t);
}

std::shared_ptr<ObjectTemplate> HelpDeskLauncher::PackageTemplate() {
  return PackageSlot();
}

}  // namespace eh::sdk
