// The desktop clipboard: the text is held in the process (a headless run has no system
// clipboard to reach), where the run and its tests can read it back.
//
// Thread: frame loop only, like engine::Clipboard.
#pragma once

#include <string>

#include "engine/platform/Clipboard.h"

namespace eh::platform {

class DesktopClipboard : public engine::Clipboard {
 public:
  void SetText(const std::string& text) override { text_ = text; }
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace eh::platform
