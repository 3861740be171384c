// The desktop URL launcher: hands a URL to xdg-open, found on PATH and run detached
// without a shell (the URL is one argument, never parsed by a shell). The store page is a
// fixed web address given at construction, or none.
//
// Thread: as engine::UrlLauncher (frame loop). Failures to start the opener are logged as
// warnings; what the opener does afterwards is not watched.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "engine/platform/UrlLauncher.h"

namespace eh::platform {

class DesktopUrlLauncher : public engine::UrlLauncher {
 public:
  explicit DesktopUrlLauncher(std::optional<std::string> storePage = std::nullopt)
      : storePage_(std::move(storePage)) {}

  void Open(const std::string& url) override;
  // Opens the store page's address; without one, logs a warning and opens nothing.
  void OpenStorePage() override;

 private:
  std::optional<std::string> storePage_;
};

}  // namespace eh::platform
