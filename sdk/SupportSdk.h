// The customer-support SDK as the host uses it: its main component, placed on the SDK's
// main object by the SDK's template and holding the account settings that template
// stores, and the main component's UI with its two open operations.
//
// Thread: frame loop only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/Object.h"

namespace eh::sdk {

// Deployment settings of the help-desk account (not secrets, but kept out of the log).
struct SupportAccountSettings {
  std::string applicationId;
  std::string clientId;
  std::string helpDeskUrl;  // https only
  std::string locale;
  std::vector<std::string> commonTags;
};

class SupportUi {
 public:
  virtual ~SupportUi() = default;
  virtual void OpenHelpCenter() = 0;
  // tags: comma-separated, "" for none (the account's common tags still apply).
  virtual void OpenSupportRequest(const std::string& tags) = 0;
};

// Made by a template: in code (MakeSupportSdkTemplate) or from a template file of the
// package, whose fields are the account settings ("commonTags" comma-separated):
//
//   {"objects": [{"name": "HelpDesk", "components": [{"type": "SupportSdkMain",
//     "fields": {"applicationId": "emberwatch", "clientId": "...",
//                "helpDeskUrl": "https://help.example", "locale": "de",
//                "commonTags": "android,demo"}}]}]}
class SupportSdkMain : public engine::Component {
  EH_COMPONENT(SupportSdkMain)
 public:
  using UiMaker = std::function<std::shared_ptr<SupportUi>(const SupportAccountSettings&)>;

  SupportSdkMain() = default;
  SupportSdkMain(SupportAccountSettings settings, std::shared_ptr<SupportUi> ui)
      : settings(std::move(settings)), ui(std::move(ui)) {}

  SupportAccountSettings settings;
  // Null while the SDK has no UI (not set up on this platform).
  std::shared_ptr<SupportUi> ui;

  // A main made without a UI (from a template file) gets one from the platform's maker,
  // once its fields are set.
  void Awake() override {
    if (!ui && PlatformUiMaker()) ui = PlatformUiMaker()(settings);
  }
  // The platform's UI maker (null: none). Thread: frame loop, at start-up.
  static UiMaker& PlatformUiMaker() {
    static UiMaker maker;
    return maker;
  }
  // Registers the type and its fields with the by-name factory, for template files.
  static void RegisterComponentType();
};

}  // namespace eh::sdk
