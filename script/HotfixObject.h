// The object the hotfix scripts receive as the global "hotfix". The start-up chain
// derives its own from it and binds that class; the hotfix environment only hands it to
// the scripts, so it needs to know nothing of the chain.
// Thread: frame loop only.
#pragma once

namespace eh::script {

class HotfixObject {
 public:
  virtual ~HotfixObject() = default;
};

}  // namespace eh::script
