// The desktop's answers about the device: the model named by the run's profile, the
// locale of the process, no store services and no on-screen keyboard.
//
// Thread: as engine::DeviceInfo (frame loop); the values are fixed at construction.
#pragma once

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

class DesktopDeviceInfo : public engine::DeviceInfo {
 public:
  // Google Play services' code for "missing": a desktop has no store services.
  static constexpr int kStoreServicesMissing = 1;

  DesktopDeviceInfo(std::string model, LocaleParts locale)
      : model_(std::move(model)), locale_(std::move(locale)) {}

  std::string Model() override { return model_; }
  std::string Country() override { return locale_.country; }
  std::string Language() override { return locale_.language; }
  int StoreServicesStatus() override { return kStoreServicesMissing; }
  float KeyboardHeight() override { return 0; }

 private:
  std::string model_;
  LocaleParts locale_;
};

}  // namespace eh::platform
