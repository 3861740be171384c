// The customer-support SDK as the host uses it: its main component, placed on the SDK's
// main object by the SDK's template and holding the account settings that template
// stores, and the main component's UI with its two open operations.
//
// Thread: frame loop only.
#pragma once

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

class SupportSdkMain : public engine::Component {
  EH_COMPONENT(SupportSdkMain)
 public:
  SupportSdkMain() = default;
  SupportSdkMain(SupportAccountSettings settings, std::shared_ptr<SupportUi> ui)
      : settings(std::move(settings)), ui(std::move(ui)) {}

  SupportAccountSettings settings;
  // Null while the SDK has no UI (not set up on this platform).
  std::shared_ptr<SupportUi> ui;
};

}  // namespace eh::sdk
