// The phone `emberhost run` and `emberhost script` run on: on the Android target the
// device simulator (default phone, or a device profile) with the Android services over
// the Java bridge; on the standalone target the desktop's services.
//
// Thread: the frame loop's thread (PressDialogButton from any thread).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "engine/PlatformServices.h"
#include "platform/desktop/DesktopPlatform.h"

namespace eh::app {

// Starts the phone; throws std::runtime_error with a message for the user when the
// profile cannot be read or the VM cannot start. logLines: "[device] ..." log lines.
// desktop: the desktop services' own settings (the device identifier of the data folder).
engine::PlatformServices StartPhone(const std::optional<std::filesystem::path>& profile,
                                    bool logLines, const platform::DesktopProfile& desktop = {});
// Installs the simulated ad SDK and the help-desk template of the simulated support SDK,
// set up from the device profile's "ads" and "support" JSON texts ("" for defaults).
// Throws std::runtime_error naming the key when a section does not fit.
void InstallSimulatedSdks(const std::string& ads, const std::string& support, bool logLines);
// Fires the profile's timed events due at frame-clock time now.
void AdvancePhone(double now);
// A key press standing in for the user's tap on a dialog button.
void PressPhoneDialogButton(bool positive);
// What takes the back key before the game does (Engine::SetBackKeyTaker): the phone's open
// dialog, as on a device; none on the standalone target.
std::function<bool()> PhoneBackKeyTaker();

}  // namespace eh::app
