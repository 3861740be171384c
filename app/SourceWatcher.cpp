#include "app/SourceWatcher.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace eh::app {

namespace {
// Editors save by writing in place (close after write) or by renaming a new file over
// the old one (moved to); both are covered, as are files removed.
constexpr uint32_t kFileEvents =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_CREATE;
}  // namespace

SourceWatcher::SourceWatcher(const std::filesystem::path& root) {
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) throw std::runtime_error(std::string("cannot watch files: ") + std::strerror(errno));
  try {
    AddTree(root);
  } catch (...) {
    close(fd_);
    throw;
  }
}

SourceWatcher::~SourceWatcher() {
  if (fd_ >= 0) close(fd_);
}

void SourceWatcher::AddTree(const std::filesystem::path& dir) {
  const int wd = inotify_add_watch(fd_, dir.c_str(), kFileEvents | IN_ONLYDIR);
  if (wd < 0)
    throw std::runtime_error("cannot watch " + dir.string() + ": " + std::strerror(errno));
  dirs_[wd] = dir;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    if (e.is_directory(ec) && !e.is_symlink(ec)) AddTree(e.path());
}

std::vector<std::filesystem::path> SourceWatcher::Poll() {
  std::vector<std::filesystem::path> changed;
  alignas(inotify_event) char buf[16384];
  for (;;) {
    const ssize_t n = read(fd_, buf, sizeof buf);
    if (n <= 0) break;  // EAGAIN: nothing more for now
    for (ssize_t off = 0; off < n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
      off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      if (ev->mask & IN_IGNORED) {
        dirs_.erase(ev->wd);
        continue;
      }
      auto it = dirs_.find(ev->wd);
      if (it == dirs_.end() || ev->len == 0) continue;
      const std::filesystem::path p = it->second / ev->name;
      if (ev->mask & IN_ISDIR) {
        // A folder made (or moved in) later: watch it and count the files already in it.
        if (ev->mask & (IN_CREATE | IN_MOVED_TO)) {
          try {
            AddTree(p);
          } catch (const std::exception&) {
            continue;  // gone again already
          }
          std::error_code ec;
          for (auto r = std::filesystem::recursive_directory_iterator(p, ec);
               r != std::filesystem::recursive_directory_iterator(); r.increment(ec))
            if (r->is_regular_file(ec)) changed.push_back(r->path());
        }
        continue;
      }
      // A new file is counted when written (closed), not when created empty.
      if ((ev->mask & ~IN_CREATE) == 0) continue;
      changed.push_back(p);
    }
  }
  std::vector<std::filesystem::path> unique;
  for (auto& p : changed)
    if (std::find(unique.begin(), unique.end(), p) == unique.end()) unique.push_back(std::move(p));
  return unique;
}

}  // namespace eh::app
