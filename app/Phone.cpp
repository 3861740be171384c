// What every target's phone shares; the rest is one file per target (PhoneAndroid.cpp,
// PhoneStandalone.cpp), chosen in app/CMakeLists.txt.
#include "app/Phone.h"

#include "sdk/AdMediationSdk.h"
#include "sdk/HelpDeskLauncher.h"
#include "sdk/SimulatedAdSdk.h"
#include "sdk/SimulatedSupportSdk.h"

namespace eh::app {

void InstallSimulatedSdks(const std::string& ads, const std::string& support, bool logLines) {
  // An empty text skips the parser and takes the defaults. The ad settings are parsed before
  // anything is installed, but a bad support text throws with the ad SDK already in place.
  sdk::SimulatedAdSettings adSettings =
      ads.empty() ? sdk::SimulatedAdSettings{} : sdk::ParseSimulatedAdSettings(ads);
  sdk::AdMediationSdk::Install(
      std::make_shared<sdk::SimulatedAdSdk>(std::move(adSettings), logLines));
  sdk::SupportAccountSettings account =
      support.empty() ? sdk::SupportAccountSettings{} : sdk::ParseSupportSettings(support);
  // Support SDK objects made from the package's template files get the simulated UI too.
  sdk::SupportSdkMain::PlatformUiMaker() = [logLines](const sdk::SupportAccountSettings& a) {
    return std::make_shared<sdk::SimulatedSupportUi>(a, logLines);
  };
  sdk::HelpDeskLauncher::SetPackageTemplate(
      sdk::MakeSupportSdkTemplate(std::move(account), nullptr, logLines));
}

}  // namespace eh::app
