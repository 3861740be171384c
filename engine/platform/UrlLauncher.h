// Opening pages outside the game: a link in the platform's handler, the store page.
//
// Thread: called on the frame loop. Both return at once; the platform opens the page
// later, on a thread of its own, and reports its failures in the host log.
#pragma once

#include <string>

namespace eh::engine {

class UrlLauncher {
 public:
  virtual ~UrlLauncher() = default;

  // Opens url in the handler the platform has for it (browser, mail). Callers pass only
  // absolute http, https and mailto URLs: the check is theirs, so every platform opens
  // the same set.
  virtual void Open(const std::string& url) = 0;
  // Opens this package's page in the platform's app store.
  virtual void OpenStorePage() = 0;
};

}  // namespace eh::engine
