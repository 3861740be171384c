// The desktop's notifications: a headless run has no notification area, so each one is
// logged and kept in a list until it is cancelled; ids count up from 1. There is no push
// service: no token ever arrives.
//
// Log lines: "Local notification <id> in <seconds> s: <title> - <text>",
// "Local notification <id> cancelled", "Local notifications cancelled".
//
// Thread: the Notifications calls on the frame loop; Scheduled from any thread.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/platform/Notifications.h"

namespace eh::platform {

class DesktopNotifications : public engine::Notifications {
 public:
  struct Entry {
    int id;
    engine::LocalNotification notification;
  };

  int Schedule(const engine::LocalNotification& notification) override;
  void Cancel(int id) override;
  void CancelAll() override;
  std::optional<std::string> PushToken() override { return std::nullopt; }
  void SetPushTokenListener(std::function<void(const std::string&)> listener) override;

  // The notifications scheduled and not cancelled, in scheduling order.
  std::vector<Entry> Scheduled() const;

 private:
  mutable std::mutex mu_;
  int nextId_ = 1;
  std::vector<Entry> scheduled_;
  std::function<void(const std::string&)> tokenListener_;  // kept; never called here
};

}  // namespace eh::platform
