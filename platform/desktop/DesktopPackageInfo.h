// The desktop's package: whatever the run's profile says (by default nothing), unsigned.
//
// Thread: as engine::PackageInfo (frame loop); the values are fixed at construction.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/platform/PackageInfo.h"

namespace eh::platform {

class DesktopPackageInfo : public engine::PackageInfo {
 public:
  DesktopPackageInfo(std::map<std::string, std::string> values, std::vector<std::string> installed)
      : values_(std::move(values)), installed_(std::move(installed)) {}

  std::optional<std::string> Value(const std::string& key) override {
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }
  std::optional<std::string> SigningCertificate() override { return std::nullopt; }
  std::vector<std::string> InstalledPackages() override { return installed_; }

 private:
  std::map<std::string, std::string> values_;
  std::vector<std::string> installed_;
};

}  // namespace eh::platform
