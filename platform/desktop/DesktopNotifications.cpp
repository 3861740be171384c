/*
 * Keeps scheduled notifications in a list guarded by one mutex, and logs after the lock is
 * released so that a reader on another thread doesn't wait for the log.
 */
#include "platform/desktop/DesktopNotifications.h"

#include <algorithm>

#include <fmt/format.h>

#include "engine/Log.h"

namespace eh::platform {

int DesktopNotifications::Schedule(const engine::LocalNotification& notification) {
  int id;
  {
    std::lock_guard lock(mu_);
    // Taking the id and appending under one lock keeps the list in id order.
    id = nextId_++;
    scheduled_.push_back({id, notification});
  }
  engine::Log::Info(fmt::format("Local notification {} in {} s: {} - {}", id,
                                notification.secondsAfter, notification.title, notification.text));
  return id;
}

void DesktopNotifications::Cancel(int id) {
  {
    std::lock_guard lock(mu_);
    // An unknown id removes nothing and is still logged as cancelled.
    std::erase_if(scheduled_, [id](const Entry& e) { return e.id == id; });
  }
  engine::Log::Info(fmt::format("Local notification {} cancelled", id));
}

void DesktopNotifications::CancelAll() {
  {
    std::lock_guard lock(mu_);
    // nextId_ is left alone, so old ids are not reused.
    scheduled_.clear();
  }
  engine::Log::Info("Local notifications cancelled");
}

void DesktopNotifications::SetPushTokenListener(std::function<void(const std::string&)> listener) {
  std::lock_guard lock(mu_);
  tokenListener_ = std::move(listener);
}

std::vector<DesktopNotifications::Entry> DesktopNotifications::Scheduled() const {
  std::lock_guard lock(mu_);
  return scheduled_;
}

}  // namespace eh::platform
