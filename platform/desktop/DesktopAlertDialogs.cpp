/*
 * Keeps shown alerts in a locked list, oldest first, until Press removes one and runs its action.
 */
#include "platform/desktop/DesktopAlertDialogs.h"

#include <fmt/format.h>

#include "engine/Log.h"

namespace eh::platform {

void DesktopAlertDialogs::Show(engine::Alert alert) {
  std::string buttons = fmt::format("[{}]", alert.positive.label);
  if (alert.negative) buttons += fmt::format(" [{}]", alert.negative->label);
  // Logged before the move below empties the alert's strings.
  engine::Log::Info(fmt::format("Alert: {} - {} {}", alert.title, alert.message, buttons));
  std::lock_guard lock(mu_);
  open_.push_back(std::move(alert));
}

// Returns a copy, so later presses don't alter what the caller holds.
std::vector<engine::Alert> DesktopAlertDialogs::Shown() const {
  std::lock_guard lock(mu_);
  return open_;
}

bool DesktopAlertDialogs::Press(bool positive) {
  std::function<void()> action;
  {
    std::lock_guard lock(mu_);
    if (open_.empty()) return false;
    engine::Alert& alert = open_.front();
    if (!positive && !alert.negative) return false;
    // Moved out first, because erasing the entry destroys the alert that owns the action.
    action = std::move(positive ? alert.positive.onPress : alert.negative->onPress);
    open_.erase(open_.begin());
  }
  // Outside the lock: the action may show the next dialog.
  if (action) action();
  return true;
}

}  // namespace eh::platform
