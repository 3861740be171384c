// The desktop's answers about the device: the model, identifier and name named by the
// run's profile, the kernel's name and release as its operating system, the locale of the
// process, no store services and no on-screen keyboard.
//
// Thread: as engine::DeviceInfo (frame loop); the values are fixed at construction.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "engine/platform/DeviceInfo.h"

namespace eh::platform {

// The language and country of a POSIX locale name: "de_AT.UTF-8@euro" gives "de" and
// "AT". "C", "POSIX" and "" give neither.
struct LocaleParts {
  std::string language;
  std::string country;
};
LocaleParts ParseLocaleName(std::string_view name);

// The locale name the process's messages follow: the first of LC_ALL, LC_MESSAGES and
// LANG that is set and not empty, else "".
std::string LocaleNameFromEnvironment();

// A new random device identifier: 32 lower-case hex digits.
std::string NewDeviceId();
// The device identifier kept in file: read from it, or, when it holds none, made new and
// written there (readable by its owner only), so that a data folder stays one device from
// run to run. Throws std::runtime_error when the file can be neither read nor written.
std::string DeviceIdFromFile(const std::filesystem::path& file);

// The computer's host name; "" when it has none.
std::string HostName();
// "Linux 6.1.0-18-amd64 x86_64": the kernel's name, release and machine.
std::string KernelDescription();

class DesktopDeviceInfo : public engine::DeviceInfo {
 public:
  // Google Play services' code for "missing": a desktop has no store services.
  static constexpr int kStoreServicesMissing = 1;

  struct Identity {
    std::string uniqueIdentifier;
    std::string name;
    std::string operatingSystem;
  };

  DesktopDeviceInfo(std::string model, LocaleParts locale, Identity identity = {})
      : model_(std::move(model)), locale_(std::move(locale)), identity_(std::move(identity)) {}

  std::string Model() override { return model_; }
  std::string UniqueIdentifier() override { return identity_.uniqueIdentifier; }
  std::string Name() override { return identity_.name; }
  std::string OperatingSystem() override { return identity_.operatingSystem; }
  std::string Country() override { return locale_.country; }
  std::string Language() override { return locale_.language; }
  int StoreServicesStatus() override { return kStoreServicesMissing; }
  float KeyboardHeight() override { return 0; }

 private:
  std::string model_;
  LocaleParts locale_;
  Identity identity_;
};

}  // namespace eh::platform
