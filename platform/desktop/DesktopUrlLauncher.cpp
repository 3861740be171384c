#include "platform/desktop/DesktopUrlLauncher.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

#include "engine/Log.h"

namespace eh::platform {
namespace {

// The full path of an executable on PATH, or empty.
std::string FindOnPath(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (!path) return {};
  std::string_view rest = path;
  while (true) {
    size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    if (!dir.empty()) {
      std::string candidate = fmt::format("{}/{}", dir, name);
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (colon == std::string_view::npos) return {};
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace

// Runs "xdg-open <url>" detached: no shell, the URL as one argument. The intermediate
// child exits at once (and is reaped here) so the opener never becomes a zombie of ours.
// Between fork and exec only async-signal-safe calls are made.
void DesktopUrlLauncher::Open(const std::string& url) {
  std::string opener = FindOnPath("xdg-open");
  if (opener.empty()) {
    engine::Log::Warning("OpenURL: no URL opener (xdg-open) on PATH");
    return;
  }
  const char* argv[] = {opener.c_str(), url.c_str(), nullptr};
  pid_t child = ::fork();
  if (child < 0) {
    engine::Log::Warning("OpenURL: cannot start the URL opener");
    return;
  }
  if (child == 0) {
    ::setsid();
    pid_t grandchild = ::fork();
    if (grandchild == 0) {
      ::execv(argv[0], const_cast<char* const*>(argv));
      ::_exit(127);
    }
    ::_exit(grandchild < 0 ? 1 : 0);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

void DesktopUrlLauncher::OpenStorePage() {
  if (!storePage_) {
    engine::Log::Warning("OpenStorePage: the package has no id, so it has no store page");
    return;
  }
  Open(*storePage_);
}

}  // namespace eh::platform
