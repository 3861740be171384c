/*
 * Gathers the desktop's device facts from the locale variables, an identifier file and the
 * operating system. They are free functions whose results can be passed to DesktopDeviceInfo.
 */
#include "platform/desktop/DesktopDeviceInfo.h"

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>

namespace eh::platform {

// Cutting at the first dot or @ comes before the comparison, so "C.UTF-8" also gives no locale.
// "pt_BR.UTF-8" splits at 2 into "pt" and "BR", while "en" has no separator and leaves the country
// empty.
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

std::string NewDeviceId() {
  std::random_device rd;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (int i = 0; i < 8; ++i) {
    // Each draw supplies four digits from its low 16 bits, lowest first: bits 0xabcd give "dcba".
    // Eight draws make 32 digits.
    const unsigned v = rd();
    for (int k = 0; k < 4; ++k) id.push_back(kHex[(v >> (k * 4)) & 15]);
  }
  return id;
}

std::string DeviceIdFromFile(const std::filesystem::path& file) {
  {
    std::ifstream in(file);
    std::string id;
    // An empty first line counts as no identifier, and the file is then rewritten.
    if (in && std::getline(in, id) && !id.empty()) return id;
  }
  std::string id = NewDeviceId();
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0)
    throw std::runtime_error("cannot write the device identifier " + file.string() + ": " +
                             std::strerror(errno));
  const std::string line = id + "\n";
  const bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::close(fd);
  if (!ok) throw std::runtime_error("cannot write the device identifier " + file.string());
  return id;
}

std::string HostName() {
  // The zeroed last byte is never offered to gethostname, so the name stays terminated.
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

std::string KernelDescription() {
  struct utsname u {};
  if (::uname(&u) != 0) return "Linux";
  return std::string(u.sysname) + " " + u.release + " " + u.machine;
}

}  // namespace eh::platform
