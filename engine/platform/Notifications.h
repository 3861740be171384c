// Local notifications scheduled by the game, and the push token of remote ones.
//
// Thread: every call is made on the frame loop. The push token listener is called on a
// thread of the platform's choosing (never assume the frame loop): it moves the token to
// the scripts through the main-thread work queue.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace eh::engine {

struct LocalNotification {
  int64_t secondsAfter = 0;  // from now
  std::string title;
  std::string text;
};

class Notifications {
 public:
  virtual ~Notifications() = default;

  // Schedules one notification; answers the id the platform gave it.
  virtual int Schedule(const LocalNotification& notification) = 0;
  // Cancels one scheduled notification; an id that is not scheduled is no error.
  virtual void Cancel(int id) = 0;
  // Cancels every notification of this package, also those of earlier runs.
  virtual void CancelAll() = 0;

  // The current push token, nullopt while there is none.
  virtual std::optional<std::string> PushToken() = 0;
  // Replaces the listener that receives each new push token (empty: none).
  virtual void SetPushTokenListener(std::function<void(const std::string& token)> listener) = 0;
};

}  // namespace eh::engine
