// The desktop's customer-support SDK: a UI that records each open request and, with
// logLines, writes it as a "[device] ..." line; and the SDK's template, which makes the
// main object "HelpDesk" with a SupportSdkMain holding the account settings.
//
// The device profile's "support" section sets the account:
//
//   "support": {"applicationId": "emberwatch", "clientId": "mobile_sdk_client_3f9a",
//               "helpDeskUrl": "https://help.tolvern.com", "locale": "de",
//               "commonTags": ["android", "demo"]}
//
// Thread: frame loop only.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "sdk/ObjectTemplate.h"
#include "sdk/SupportSdk.h"

namespace eh::sdk {

class SupportSettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The "support" object's JSON text; SupportSettingsError naming the key when it does not
// fit (a help-desk address that is not https among them).
SupportAccountSettings ParseSupportSettings(const std::string& json);

class SimulatedSupportUi : public SupportUi {
 public:
  SimulatedSupportUi(SupportAccountSettings settings, bool logLines)
      : settings_(std::move(settings)), logLines_(logLines) {}
  void OpenHelpCenter() override;
  void OpenSupportRequest(const std::string& tags) override;
  // "OpenHelpCenter" and "OpenSupportRequest tags=\"...\"", in call order.
  const std::vector<std::string>& Records() const { return records_; }

 private:
  SupportAccountSettings settings_;
  bool logLines_;
  std::vector<std::string> records_;
};

// The SDK's template: each instantiation makes a "HelpDesk" object whose SupportSdkMain
// holds settings and shares ui (a new SimulatedSupportUi when ui is null).
std::shared_ptr<ObjectTemplate> MakeSupportSdkTemplate(SupportAccountSettings settings,
                                                       std::shared_ptr<SupportUi> ui = nullptr,
                                                       bool logLines = false);

}  // namespace eh::sdk
