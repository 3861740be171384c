// Internal: the engine's record of one started routine and its nesting.
// Thread: frame loop only.
#pragma once

#include <coroutine>
#include <cstdint>
#include <memory>

#include "engine/Creator.h"
#include "engine/Routine.h"

namespace eh::engine {

class Component;
class Engine;

class RoutineTask {
 public:
  Engine* engine = nullptr;
  Component* owner = nullptr;
  CreatorTag creator = CurrentCreator();  // who started it: it ends with that environment
  Routine root;                           // owns the outermost frame, and through it the children
  std::coroutine_handle<> current;        // innermost suspended level, resumed next
  WaitSpec wait;
  bool parked = false;
  bool finished = false;  // the outermost routine reached its end
  bool dead = false;      // stopped or finished; pruned after the pass
  // The owner's list of its routines (Component::routines_), so stopping them costs what
  // the owner has; linked while the owner may still stop it.
  RoutineTask* ownerPrev = nullptr;
  RoutineTask* ownerNext = nullptr;
  bool linked = false;
  int64_t parkFrame = 0;
  uint64_t parkSeq = 0;
  double parkTime = 0;
};

}  // namespace eh::engine
