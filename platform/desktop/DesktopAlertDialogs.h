// The desktop's alert dialogs: a headless run shows nothing, so each dialog is logged
// ("Alert: <title> - <message> [<positive>] [<negative>]") and kept open until a button
// is pressed through Press, which stands in for the user.
//
// Thread: Show on the frame loop (as engine::AlertDialogs). Shown and Press from any
// thread; a button's action runs on the thread that presses it, which stands in for the
// platform's UI thread (so a test presses from a thread of its own).
#pragma once

#include <mutex>
#include <vector>

#include "engine/platform/AlertDialogs.h"

namespace eh::platform {

class DesktopAlertDialogs : public engine::AlertDialogs {
 public:
  void Show(engine::Alert alert) override;

  // The dialogs shown and not yet dismissed, oldest first.
  std::vector<engine::Alert> Shown() const;
  // Presses the positive (or negative) button of the oldest open dialog: dismisses the
  // dialog, then runs the button's action. false, and nothing happens, when no dialog is
  // open or it has no such button.
  bool Press(bool positive);

 private:
  mutable std::mutex mu_;
  std::vector<engine::Alert> open_;
};

}  // namespace eh::platform
