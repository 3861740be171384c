#include "platform/desktop/DesktopDeviceInfo.h"

#include <cstdlib>

namespace eh::platform {

LocaleParts ParseLocaleName(std::string_view name) {
  // language[_territory][.codeset][@modifier]
  name = name.substr(0, name.find_first_of(".@"));
  if (name.empty() || name == "C" || name == "POSIX") return {};
  size_t sep = name.find('_');
  LocaleParts parts;
  parts.language = std::string(name.substr(0, sep));
  if (sep != std::string_view::npos) parts.country = std::string(name.substr(sep + 1));
  return parts;
}

std::string LocaleNameFromEnvironment() {
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    if (v && *v) return v;
  }
  return {};
}

}  // namespace eh::platform
