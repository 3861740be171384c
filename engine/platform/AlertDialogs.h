// Modal alert dialogs with one or two buttons.
//
// Thread: Show is called on the frame loop and returns once the dialog is up. A button's
// onPress runs on the platform's UI thread, never on the frame loop: work for scripts
// goes from there through the main-thread work queue.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace eh::engine {

struct AlertButton {
  std::string label;
  // Called after the dialog is dismissed by this button; empty: the button only dismisses.
  std::function<void()> onPress;
};

struct Alert {
  std::string title;
  std::string message;
  AlertButton positive;
  std::optional<AlertButton> negative;  // the second button, when there is one
};

class AlertDialogs {
 public:
  virtual ~AlertDialogs() = default;

  virtual void Show(Alert alert) = 0;
};

}  // namespace eh::engine
