// The system clipboard, written by the game (a restore code, a player id).
//
// Thread: called on the frame loop. A phone does the work on its UI thread, so the
// clipboard may change shortly after SetText returns; failures there are dropped.
#pragma once

#include <string>

namespace eh::engine {

class Clipboard {
 public:
  virtual ~Clipboard() = default;

  // Replaces the clipboard's content with text, as plain text.
  virtual void SetText(const std::string& text) = 0;
};

}  // namespace eh::engine
