// Opens the customer-support screens for the scripts: the help center and the support
// request form.
//
//   SceneObject("Support"):AddComponent("HelpDeskLauncher")
//   HelpDeskLauncher.Instance:OpenHelpCenter()
//
// Every launcher, as it is created (Awake), instantiates helpDeskTemplate into
// helpDeskObject, keeps that object across scene loads and finds the SDK's main component
// on it as helpDeskMain; the first launcher is Instance. A launcher added by type name
// (scripts) takes the package's template, set at start-up with SetPackageTemplate. An
// unset or faulty template leaves the launcher without helpDeskMain, and then its open
// operations do nothing. Awake may be called again: it makes a further SDK object, from a
// template file of the package too:
//
//   launcher.helpDeskTemplate = ObjectTemplate.FromFile("templates/HelpDesk.json")
//   launcher:Awake()
//
// Thread: frame loop only.
#pragma once

#include <memory>

#include "engine/Object.h"
#include "sdk/ObjectTemplate.h"
#include "sdk/SupportSdk.h"

namespace eh::sdk {

class HelpDeskLauncher : public engine::Component {
  EH_COMPONENT(HelpDeskLauncher)
 public:
  HelpDeskLauncher() : helpDeskTemplate(PackageTemplate()) {}
  explicit HelpDeskLauncher(std::shared_ptr<ObjectTemplate> t) : helpDeskTemplate(std::move(t)) {}

  // The first launcher made and still alive; null before.
  static std::shared_ptr<HelpDeskLauncher> Instance();

  std::shared_ptr<ObjectTemplate> helpDeskTemplate;
  std::shared_ptr<engine::SceneObject> helpDeskObject;
  std::shared_ptr<SupportSdkMain> helpDeskMain;

  // The creation step. Throws (and the engine logs it) when the template is unset or fails.
  void Awake() override;
  void OpenHelpCenter();
  // Always with "" as its tags.
  void OpenSupport();

  // The template launchers made without one take (null: none).
  static void SetPackageTemplate(std::shared_ptr<ObjectTemplate> t);
  static std::shared_ptr<ObjectTemplate> PackageTemplate();
};

}  // namespace eh::sdk
