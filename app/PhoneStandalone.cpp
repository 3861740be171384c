// The phone of the standalone target: the desktop's services, no device simulator.
#include <stdexcept>

#include "app/Phone.h"

namespace eh::app {

engine::PlatformServices StartPhone(const std::optional<std::filesystem::path>& profile,
                                    bool logLines, const platform::DesktopProfile& desktop) {
  if (profile)
    throw std::runtime_error(
        "this build has no device simulator (built for the standalone target)");
  InstallSimulatedSdks("", "", logLines);
  return platform::MakeDesktopPlatform(desktop);
}

void AdvancePhone(double) {}

void PressPhoneDialogButton(bool) {}

std::function<bool()> PhoneBackKeyTaker() {
  return {};
}

}  // namespace eh::app
